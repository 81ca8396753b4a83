#pragma once

#include <vector>

#include "node/engine/book.h"

namespace node::engine {

// One market's stops that wait for their trigger, out of the book. A buy
// stop triggers on a trade at or above its trigger, a sell stop on one at
// or below; the nearest trigger is reached first, and among equal
// triggers the older stop goes first.
class StopBook {
 public:
  explicit StopBook(NodePool& pool) : buys_(makeLevels(false, pool)), sells_(makeLevels(true, pool)) {}

  static bool triggers(Side side, Ticks trigger, Ticks tradePrice) {
    return side == Side::Buy ? tradePrice >= trigger : tradePrice <= trigger;
  }

  bool empty() const { return buys_.empty() && sells_.empty(); }
  // Keyed by order.trigger; sets awaitingTrigger.
  void add(OrderRecord& order);
  void remove(OrderRecord& order);
  // Takes out every stop that a trade at `price` triggers and appends it
  // to `out`: the buy stops first, then the sell stops, each side in
  // trigger order.
  void takeTriggered(Ticks price, std::vector<OrderRecord*>& out);

 private:
  LevelMap& side(Side s) { return s == Side::Buy ? buys_ : sells_; }
  void takeFrom(LevelMap& levels, Side s, Ticks price, std::vector<OrderRecord*>& out);

  LevelMap buys_;   // lowest trigger first: a rising price reaches it first
  LevelMap sells_;  // highest trigger first
};

}  // namespace node::engine
