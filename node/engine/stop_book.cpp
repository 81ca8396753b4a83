/*
 * Keeps each side's stops in a level map keyed by trigger and drains the triggered ones from the
 * front.
 */
#include "node/engine/stop_book.h"

namespace node::engine {

void StopBook::add(OrderRecord& order) {
  linkLast(side(order.side), order.trigger, order);
  order.awaitingTrigger = true;
}

void StopBook::remove(OrderRecord& order) {
  unlinkFrom(side(order.side), order);
  order.awaitingTrigger = false;
}

void StopBook::takeTriggered(Ticks price, std::vector<OrderRecord*>& out) {
  takeFrom(buys_, Side::Buy, price, out);
  takeFrom(sells_, Side::Sell, price, out);
}

void StopBook::takeFrom(LevelMap& levels, Side s, Ticks price, std::vector<OrderRecord*>& out) {
  // The nearest trigger is at begin(), so the first level that does not trigger ends the search:
  // of buy stops at 100, 105 and 110, a trade at 105 takes two.
  while (!levels.empty() && triggers(s, levels.begin()->first, price)) {
    // The level goes with its last stop: step by the next pointer first.
    for (OrderRecord* stop = levels.begin()->second.head; stop != nullptr;) {
      OrderRecord* next = stop->next;
      remove(*stop);
      out.push_back(stop);
      stop = next;
    }
  }
}

}  // namespace node::engine
