/*
 * Keeps the price levels of a book and the queue of orders at each. Orders are linked through
 * their own records, so adding or removing one needs no search of the queue. A level's total must
 * equal the sum of its orders' remaining sizes, and empty levels are dropped.
 */
#include "node/engine/book.h"

namespace node::engine {

void linkLast(LevelMap& levels, Ticks key, OrderRecord& order) {
  auto it = levels.try_emplace(key).first;
  PriceLevel& level = it->second;
  // Map iterators survive changes to other levels, so the order can keep its own for unlinkFrom.
  order.level = it;
  order.prev = level.tail;
  order.next = nullptr;
  if (level.tail != nullptr) {
    level.tail->next = &order;
  } else {
    level.head = &order;
  }
  level.tail = &order;
  level.total += order.remaining();
  ++level.count;
}

void unlinkFrom(LevelMap& levels, OrderRecord& order) {
  PriceLevel& level = order.level->second;
  if (order.prev != nullptr) {
    order.prev->next = order.next;
  } else {
    level.head = order.next;
  }
  if (order.next != nullptr) {
    order.next->prev = order.prev;
  } else {
    level.tail = order.prev;
  }
  // A maker filled in full has 0 remaining here; its fills left the total earlier.
  level.total -= order.remaining();
  --level.count;
  if (level.count == 0) levels.erase(order.level);
  order.prev = order.next = nullptr;
}

void Book::rest(OrderRecord& order) {
  linkLast(side(order.side), order.price, order);
  order.resting = true;
}

void Book::unlink(OrderRecord& order) {
  unlinkFrom(side(order.side), order);
  order.resting = false;
}

Wide Book::fillable(Side takerSide, bool market, Ticks limit, Wide needed) const {
  Wide sum = 0;
  for (const auto& [price, level] : side(opposite(takerSide))) {
    // Whole levels are added, so the sum may end above needed: levels of 3 and 4 give 7 for 5.
    if (!acceptable(takerSide, market, limit, price) || sum >= needed) break;
    sum += level.total;
  }
  return sum;
}

std::vector<Level> Book::levels(Side s, int32_t depth) const {
  const LevelMap& map = side(s);
  size_t n = map.size();
  // A depth of 0 or less means all levels.
  if (depth > 0 && static_cast<size_t>(depth) < n) n = static_cast<size_t>(depth);
  std::vector<Level> out;
  out.reserve(n);
  for (auto it = map.begin(); out.size() < n; ++it) {
    out.push_back(Level{toPrice(it->first), toSize(it->second.total), it->second.count});
  }
  return out;
}

Level Book::levelAt(Side s, Ticks price) const {
  const LevelMap& map = side(s);
  auto it = map.find(price);
  if (it == map.end()) return Level{toPrice(price), 0, 0};
  return Level{toPrice(price), toSize(it->second.total), it->second.count};
}

}  // namespace node::engine
