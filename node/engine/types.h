#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/engine/inline_vector.h"
#include "node/engine/message.h"

namespace node::engine {

// The numbers match the wire enumerations, so a server may static_cast a
// wire value; numbers outside the lists are refused by Engine::place.
enum class Side : int { Buy = 0, Sell = 1 };
enum class OrderType : int { Limit = 0, Market = 1, Stop = 2, StopLimit = 3, Iceberg = 4, Peg = 5 };
enum class OrderStatus : int { Open = 0, Partial = 1, Filled = 2, Cancelled = 3, Rejected = 4 };
enum class TimeInForce : int { Gtc = 0, Ioc = 1, Fok = 2, Day = 3 };

// The wire names in number order: the one list of each enumeration's
// values, which both the names and the checks of numbers read.
inline constexpr const char* kSideNames[] = {"BUY", "SELL"};
inline constexpr const char* kOrderTypeNames[] = {"LIMIT", "MARKET", "STOP", "STOP_LIMIT", "ICEBERG", "PEG"};
inline constexpr const char* kOrderStatusNames[] = {"OPEN", "PARTIAL", "FILLED", "CANCELLED", "REJECTED"};
inline constexpr const char* kTimeInForceNames[] = {"GTC", "IOC", "FOK", "DAY"};

static_assert(std::size(kSideNames) == static_cast<size_t>(Side::Sell) + 1);
static_assert(std::size(kOrderTypeNames) == static_cast<size_t>(OrderType::Peg) + 1);
static_assert(std::size(kOrderStatusNames) == static_cast<size_t>(OrderStatus::Rejected) + 1);
static_assert(std::size(kTimeInForceNames) == static_cast<size_t>(TimeInForce::Day) + 1);

// Whether a number (a wire value cast to the enumeration) is in its list.
constexpr bool known(Side side) {
  return static_cast<unsigned>(side) < std::size(kSideNames);
}
constexpr bool known(OrderType type) {
  return static_cast<unsigned>(type) < std::size(kOrderTypeNames);
}
constexpr bool known(OrderStatus status) {
  return static_cast<unsigned>(status) < std::size(kOrderStatusNames);
}
constexpr bool known(TimeInForce tif) {
  return static_cast<unsigned>(tif) < std::size(kTimeInForceNames);
}

// Wire names; "UNKNOWN" for a number outside the list.
const char* sideName(Side side);
const char* orderTypeName(OrderType t);
const char* orderStatusName(OrderStatus s);
const char* timeInForceName(TimeInForce t);

// The user of every gRPC request without a user id and of a WebSocket
// connection that has not authenticated: both transports share one account.
inline constexpr const char* kDefaultUser = "default";

struct OrderRequest {
  std::string userId;
  std::string symbol;
  std::string clientId;
  OrderType type = OrderType::Limit;
  Side side = Side::Buy;
  double price = 0;  // ignored for market orders
  double size = 0;
  TimeInForce tif = TimeInForce::Gtc;
  bool postOnly = false;
  bool reduceOnly = false;
  double stopPrice = 0;   // stops: the trigger; 0 (not given): the price
  double limitPrice = 0;  // stop-limits: the limit once triggered; 0: the price
};

struct OrderInfo {
  uint64_t id = 0;
  std::string symbol;
  OrderType type = OrderType::Limit;
  Side side = Side::Buy;
  double price = 0;
  double size = 0;
  double filled = 0;
  double remaining = 0;  // size - filled
  OrderStatus status = OrderStatus::Open;
  std::string userId;
  std::string clientId;
  int64_t timestamp = 0;  // ns since the Unix epoch, time of acceptance
  TimeInForce tif = TimeInForce::Gtc;
  bool postOnly = false;
  bool reduceOnly = false;
  double stopPrice = 0;          // the trigger of a stop or stop-limit, else 0
  bool awaitingTrigger = false;  // a stop not triggered yet: open, outside the book
};

struct Level {
  double price = 0;
  double size = 0;  // 0 in a BookDelta: the level is gone
  int32_t count = 0;

  bool operator==(const Level&) const = default;
};

// Names are views of the engine's own (valid while the engine lives, never
// changed), so a trade is copied without allocating; the ids index the
// engine's markets and users.
struct Trade {
  uint64_t id = 0;
  std::string_view symbol;
  double price = 0;  // the resting order's price
  double size = 0;
  Side takerSide = Side::Buy;
  uint64_t buyOrderId = 0;
  uint64_t sellOrderId = 0;
  std::string_view buyerId;
  std::string_view sellerId;
  int64_t timestamp = 0;
  uint32_t market = 0;
  uint32_t buyer = 0;
  uint32_t seller = 0;
};

// An order's own trades: most orders make few, kept without allocating.
using TradeList = InlineVector<Trade, 4>;

struct BookSnapshot {
  std::string symbol;
  std::vector<Level> bids;  // best (highest) first
  std::vector<Level> asks;  // best (lowest) first
  int64_t timestamp = 0;
  uint64_t sequence = 0;  // engine sequence the snapshot reflects
};

// The levels one accepted operation changed, with their new totals.
struct BookDelta {
  std::string symbol;
  std::vector<Level> bids;  // best first; size 0 = level removed
  std::vector<Level> asks;  // best first; size 0 = level removed
  int64_t timestamp = 0;
  uint64_t sequence = 0;  // strictly increasing across all symbols
};

// The order as the operation leaves it, after the stops that it triggered
// have run (they may have traded with it once it rested). A stop that
// waits for its trigger is Open.
struct PlaceResult {
  uint64_t orderId = 0;  // 0 when rejected
  OrderStatus status = OrderStatus::Rejected;
  Message message;  // reason when rejected; a short summary otherwise
  double filled = 0;
  double remaining = 0;
  TradeList trades;  // the order's own trades as taker, in execution order
};

struct CancelResult {
  bool ok = false;
  Message message;
};

struct OrderFilter {
  std::string userId;                 // empty: any user
  std::string symbol;                 // empty: any symbol
  std::optional<OrderStatus> status;  // none: any status
  bool openOnly = false;              // Open or Partial only
  int32_t limit = 0;                  // > 0: only the newest `limit` matches
};

struct PositionInfo {
  std::string symbol;
  double size = 0;  // signed: long > 0, short < 0
  double entryPrice = 0;
  double markPrice = 0;
  double pnl = 0;  // unrealised: (mark - entry) * size
  double margin = 0;
  double realisedPnl = 0;
};

struct Balance {
  std::string asset;
  double available = 0;
  double locked = 0;
  double total = 0;
};

struct Stats {
  uint64_t sequence = 0;  // accepted operations that changed state
  uint64_t orders = 0;    // accepted orders
  uint64_t trades = 0;
};

}  // namespace node::engine
