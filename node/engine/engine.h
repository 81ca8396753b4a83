#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "node/engine/types.h"

namespace engine {

// Receives what the engine does, synchronously, on the thread that called
// the engine. Per accepted operation: its trades in execution order, then
// one BookDelta (only when a level changed).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void onTrade(const Trade& trade) = 0;
  virtual void onBookDelta(const BookDelta& delta) = 0;
};

struct EngineOptions {
  double initialBalance = 1'000'000;      // of each quote asset, per user
  double marginRate = 0.1;                // margin = |size| * mark * marginRate
  size_t tradeHistory = 1000;             // trades kept per symbol for trades()
  size_t finishedOrderHistory = 100'000;  // filled/cancelled orders kept for order()/orders()
  std::function<int64_t()> clock;         // ns since the Unix epoch; default: system clock
};

// Sizes are kept as integers of 1e-8 units: a size must be a multiple of
// 1e-8 (within rounding of the double), between 1e-8 and 1e9. Prices are
// kept as given and compared exactly. Not thread-safe: one thread owns it
// (see EngineThread).
class Engine {
 public:
  static constexpr double kSizeStep = 1e-8;
  static constexpr double kMaxSize = 1e9;

  explicit Engine(std::vector<std::string> markets, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Never fails as a call: an invalid order yields status Rejected with a
  // message and changes nothing.
  PlaceResult place(const OrderRequest& request);
  CancelResult cancel(uint64_t orderId, const std::string& userId);

  base::Result<OrderInfo> order(uint64_t orderId) const;
  // Ascending by id (oldest first).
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

}  // namespace engine
