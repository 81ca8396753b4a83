#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "node/engine/engine.h"

namespace node::engine {

// gtest prints these in failure messages.
void PrintTo(const Level& level, std::ostream* out);
void PrintTo(OrderStatus status, std::ostream* out);

namespace testing_util {

inline const std::vector<std::string> kMarkets = {"BTC-USD", "ETH-USD"};

// A clock that ticks one nanosecond per reading, so runs are repeatable.
EngineOptions fixedClock();

OrderRequest limit(const std::string& user, Side side, double price, double size, TimeInForce tif = TimeInForce::Gtc);
OrderRequest market(const std::string& user, Side side, double size);
// Triggered at `trigger` (the price, as this client sends it); a
// stop-limit then trades at most at that price too.
OrderRequest stop(const std::string& user, Side side, double trigger, double size);
OrderRequest stopLimit(const std::string& user, Side side, double trigger, double size,
                       TimeInForce tif = TimeInForce::Gtc);

OrderFilter filterBy(std::string user, std::string symbol = "", std::optional<OrderStatus> status = std::nullopt,
                     bool openOnly = false, int32_t limit = 0);

// One trade as the matching tests compare it.
struct Fill {
  double price;
  double size;
  uint64_t buyOrderId;
  uint64_t sellOrderId;
  Side takerSide;
  bool operator==(const Fill&) const = default;
};
Fill fillOf(const Trade& trade);
void PrintTo(const Fill& fill, std::ostream* out);

struct BookSides {
  std::vector<Level> bids;
  std::vector<Level> asks;
  bool operator==(const BookSides&) const = default;
};
BookSides sides(const Engine& engine, const std::string& symbol = "BTC-USD");
void PrintTo(const BookSides& book, std::ostream* out);

// A book rebuilt from deltas alone (size 0 removes a level).
class ReplayedBook {
 public:
  void apply(const BookDelta& delta);
  BookSides sides() const;

 private:
  std::map<double, Level> bids_;
  std::map<double, Level> asks_;
};

// Short names for the scenario tables.
inline constexpr Side B = Side::Buy;
inline constexpr Side S = Side::Sell;
inline constexpr OrderStatus Open = OrderStatus::Open;
inline constexpr OrderStatus Partial = OrderStatus::Partial;
inline constexpr OrderStatus Filled = OrderStatus::Filled;
inline constexpr OrderStatus Cancelled = OrderStatus::Cancelled;
inline constexpr OrderStatus Rejected = OrderStatus::Rejected;

// A test name for a parameter: the letters and digits of its description.
std::string testName(const char* description);

}  // namespace testing_util
}  // namespace node::engine
