#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "node/engine/node_pool.h"
#include "node/engine/quantity.h"
#include "node/engine/types.h"

namespace node::engine {

struct OrderRecord;

// Orders at one price, oldest first, linked through the records.
struct PriceLevel {
  Wide total = 0;
  int32_t count = 0;
  OrderRecord* head = nullptr;
  OrderRecord* tail = nullptr;
};

// Best price first on either side: descending for bids, ascending for asks.
// Prices are ticks of 1e-8, so equal prices are one level by construction.
struct PriceOrder {
  bool descending = false;
  bool operator()(Ticks a, Ticks b) const { return descending ? a > b : a < b; }
};
using LevelMap = std::map<Ticks, PriceLevel, PriceOrder, PoolAllocator<std::pair<const Ticks, PriceLevel>>>;

inline LevelMap makeLevels(bool descending, NodePool& pool) {
  return LevelMap(PriceOrder{descending}, PoolAllocator<std::pair<const Ticks, PriceLevel>>(pool));
}

struct OrderRecord {
  uint64_t id = 0;
  uint32_t market = 0;
  uint32_t user = 0;
  std::string clientId;
  OrderType type = OrderType::Limit;
  Side side = Side::Buy;
  TimeInForce tif = TimeInForce::Gtc;
  bool postOnly = false;
  bool reduceOnly = false;
  bool resting = false;          // in the book
  bool awaitingTrigger = false;  // a stop in its market's StopBook, outside the book
  OrderStatus status = OrderStatus::Open;
  Ticks price = 0;    // 0 for a market order; a stop's trigger; a stop-limit's limit
  Ticks trigger = 0;  // stops only
  Qty size = 0;
  Qty filled = 0;
  int64_t timestamp = 0;
  // Valid while resting or awaiting the trigger: the order's level in the
  // book or in the StopBook (an order is in one at most).
  OrderRecord* prev = nullptr;
  OrderRecord* next = nullptr;
  LevelMap::iterator level;

  Qty remaining() const { return size - filled; }
  // Open: may still trade, may be cancelled, is always kept.
  bool open() const { return resting || awaitingTrigger; }
  bool takesAnyPrice() const { return type == OrderType::Market || type == OrderType::Stop; }
};

// Appends the order behind the others at `key` in `levels` (the level is
// made when new) and takes it out again; the last one out drops the level.
void linkLast(LevelMap& levels, Ticks key, OrderRecord& order);
void unlinkFrom(LevelMap& levels, OrderRecord& order);

// One symbol's two sides. Knows nothing of users or trades.
class Book {
 public:
  explicit Book(NodePool& pool) : bids_(makeLevels(true, pool)), asks_(makeLevels(false, pool)) {}

  LevelMap& side(Side s) { return s == Side::Buy ? bids_ : asks_; }
  const LevelMap& side(Side s) const { return s == Side::Buy ? bids_ : asks_; }
  static Side opposite(Side s) { return s == Side::Buy ? Side::Sell : Side::Buy; }

  // Whether a taker on takerSide with this limit may trade at levelPrice.
  static bool acceptable(Side takerSide, bool market, Ticks limit, Ticks levelPrice) {
    if (market) return true;
    return takerSide == Side::Buy ? levelPrice <= limit : levelPrice >= limit;
  }

  // Adds the order behind the others at its price.
  void rest(OrderRecord& order);
  // Takes a resting order out; drops its level when it was the last.
  void unlink(OrderRecord& order);
  // Size a taker could fill right now, counting no further than `needed`.
  Wide fillable(Side takerSide, bool market, Ticks limit, Wide needed) const;

  std::vector<Level> levels(Side s, int32_t depth) const;
  // The level's current total; size 0 when there is none.
  Level levelAt(Side s, Ticks price) const;

 private:
  LevelMap bids_;
  LevelMap asks_;
};

}  // namespace node::engine
