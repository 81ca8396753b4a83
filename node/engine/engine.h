#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/engine/types.h"

namespace node::engine {

// Receives what the engine does, synchronously, on the thread that called
// the engine. Per accepted operation: its trades in execution order, then
// one BookDelta (only when a level changed). Each stop that a placement
// triggers runs as an operation of its own right after it, with its own
// sequence number.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void onTrade(const Trade& trade) = 0;
  virtual void onBookDelta(const BookDelta& delta) = 0;
  // Whether onBookDelta wants the market's deltas: those of the others
  // are not built at all.
  virtual bool followsBook(std::string_view /*symbol*/) const { return true; }
};

struct EngineOptions {
  double initialBalance = 1'000'000;  // of each quote asset, per user
  double marginRate = 0.1;            // margin = |size| * mark * marginRate
  size_t tradeHistory = 1000;         // trades kept per symbol for trades()
  // A filled or cancelled order stays visible to order()/orders() while it
  // is among the newest this many ids (rounded up to chunks of 1024);
  // open orders always are.
  size_t finishedOrderHistory = 100'000;
  // Open orders (resting, or stops awaiting their trigger) one user may
  // have, all users together, and users that may hold any. An order that
  // could open beyond one of them is refused, so neither one user nor many
  // grow the node without bound; market, IOC and FOK orders never open.
  size_t maxOpenOrdersPerUser = 100'000;
  size_t maxRestingOrders = 2'000'000;
  size_t maxRestingUsers = 10'000;
  std::function<int64_t()> clock;  // ns since the Unix epoch; default: system clock
};

// One book per configured market, price-time priority. Not thread-safe:
// one thread at a time (see SharedEngine).
//
// Numbers: sizes and prices are kept as integers of 1e-8 units, so partial
// fills leave no floating dust and prices compare exactly: 0.1 + 0.2 and
// 0.3 are one level. A size must be a multiple of 1e-8 (up to the rounding
// of the double it came in) between 1e-8 and 1e9; a limit price likewise,
// between 1e-8 and 1e10, which keeps every notional, balance and PnL finite
// and a price in units of 1e-8 within 64 bits. Off the step either is
// refused, not rounded: a price moved by the node would trade at a price
// the user did not ask for. Prices and sizes go out as the doubles nearest
// to their units, so one given as the double of its decimal comes back as
// that double.
//
// Orders: LIMIT, MARKET, STOP and STOP_LIMIT; ICEBERG and PEG are rejected.
// A trade takes the resting order's price. Market orders never rest: what
// they cannot fill is cancelled (status CANCELLED, also on an empty book),
// and their price is ignored. IOC: the unfilled rest is cancelled. FOK:
// fills completely at once or is cancelled without touching the book. DAY
// rests like GTC (the sandbox has no trading day). Post-only: rejected if it
// would take liquidity when placed; only with GTC or DAY limits.
// Reduce-only: rejected unless the order is on the side opposite the
// position and no larger than it; a resting reduce-only order is not
// checked again when the position later changes. A user may trade with
// itself; both sides land in the same position.
//
// Stops: the trigger is stopPrice, else the price; a stop-limit's limit is
// limitPrice, else the price. A buy stop triggers on a trade of its market
// at or above the trigger, a sell stop at or below, and at once when the
// last trade already is there; with no trade yet it waits. Until then it
// is open (status OPEN, listed, cancellable, counted against the caps) but
// not in the book. Triggered, a stop runs as a market order of its size,
// a stop-limit as a limit order at its limit, both with the order's time
// in force. Trades trigger stops in trade order; the triggered stops run
// once the order whose trade triggered them is done, in the order they
// triggered, and their own trades may trigger more (each stop triggers
// once, so this ends). A stop cannot be post-only. A reduce-only stop is
// checked when placed, like any reduce-only order.
//
// Accounts: a position per user and market from its fills (buy +, sell -),
// average entry on increase, realised PnL on reduce, entry = fill price on
// a flip through zero. Mark = the market's last trade price; unrealised
// pnl = (mark - entry) * size; margin = |size| * mark * marginRate. Each
// quote asset (the part after the last '-' or '/' of a market symbol, else
// USD) starts at initialBalance per user: total = initial + realised PnL
// of that quote's markets, locked = their margin, available = total -
// locked. Any other asset has a zero balance.
class Engine {
 public:
  static constexpr double kMaxSize = 1e9;
  static constexpr double kMaxPrice = 1e10;

  explicit Engine(std::vector<std::string> markets, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Ids of markets and users, for a caller that resolves a name once (per
  // connection, per request) rather than on every call. An id never
  // changes. An interned user exists from then on, with nothing in it.
  using MarketId = uint32_t;
  using UserId = uint32_t;
  static constexpr uint32_t kUnresolved = UINT32_MAX;
  std::optional<MarketId> findMarket(std::string_view symbol) const;
  UserId internUser(std::string_view name);

  // Never fails as a call: an invalid order (empty symbol, unknown market,
  // bad or non-finite numbers, unsupported type) yields status Rejected,
  // order id 0 and a message, and changes nothing.
  PlaceResult place(const OrderRequest& request);
  // The same with the market and the user given by id: request.symbol and
  // request.userId are not read (an id the engine never gave is refused).
  PlaceResult place(const OrderRequest& request, MarketId market, UserId user);
  // Only the order's own user may cancel it, and only while it rests.
  CancelResult cancel(uint64_t orderId, const std::string& userId);
  CancelResult cancel(uint64_t orderId, UserId user);

  base::Result<OrderInfo> order(uint64_t orderId) const;
  // Ascending by id (oldest first); with a limit, the newest matches.
  std::vector<OrderInfo> orders(const OrderFilter& filter) const;
  // depth <= 0: every level.
  base::Result<BookSnapshot> book(const std::string& symbol, int32_t depth) const;
  // The newest `limit` trades (limit <= 0: all kept), oldest first.
  base::Result<std::vector<Trade>> trades(const std::string& symbol, int32_t limit) const;
  // Non-zero positions, in market order.
  std::vector<PositionInfo> positions(const std::string& userId) const;
  // Empty asset: the first market's quote asset.
  Balance balance(const std::string& userId, const std::string& asset) const;
  Stats stats() const;

  bool hasMarket(const std::string& symbol) const;
  const std::vector<std::string>& markets() const;

  // Not owned; nullptr stops the events.
  void setEventSink(EventSink* sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace node::engine
