/*
 * Builds the orders, filters and clock the engine tests use, and turns what the engine answers
 * into plain values that compare with == and print readably on failure. The order helpers all go
 * through limit(), which sets the BTC-USD symbol; the others then change the type. sides() reads a
 * whole book from the engine, while ReplayedBook builds one from deltas alone; both give a
 * BookSides, so a test can compare the two directly.
 */
#include "tests/engine/engine_test_util.h"

#include <cctype>
#include <memory>
#include <utility>

namespace node::engine {

void PrintTo(const Level& level, std::ostream* out) {
  *out << "{" << level.price << ", " << level.size << ", " << level.count << "}";
}

void PrintTo(OrderStatus status, std::ostream* out) {
  *out << orderStatusName(status);
}

namespace testing_util {

EngineOptions fixedClock() {
  EngineOptions options;
  // The lambda holds the counter by shared pointer, so copies of these options go on counting
  // together. Each call of fixedClock() starts a new counter, whose first reading is 1000001.
  auto now = std::make_shared<int64_t>(1'000'000);
  options.clock = [now] { return ++*now; };
  return options;
}

OrderRequest limit(const std::string& user, Side side, double price, double size, TimeInForce tif) {
  OrderRequest r;
  r.userId = user;
  r.symbol = "BTC-USD";
  r.side = side;
  r.price = price;
  r.size = size;
  r.tif = tif;
  return r;
}

OrderRequest market(const std::string& user, Side side, double size) {
  OrderRequest r = limit(user, side, 0, size);
  r.type = OrderType::Market;
  return r;
}

OrderRequest stop(const std::string& user, Side side, double trigger, double size) {
  OrderRequest r = limit(user, side, trigger, size);
  r.type = OrderType::Stop;
  return r;
}

OrderRequest stopLimit(const std::string& user, Side side, double trigger, double size, TimeInForce tif) {
  OrderRequest r = limit(user, side, trigger, size, tif);
  r.type = OrderType::StopLimit;
  return r;
}

OrderFilter filterBy(std::string user, std::string symbol, std::optional<OrderStatus> status, bool openOnly,
                     int32_t limit) {
  OrderFilter f;
  f.userId = std::move(user);
  f.symbol = std::move(symbol);
  f.status = status;
  f.openOnly = openOnly;
  f.limit = limit;
  return f;
}

Fill fillOf(const Trade& t) {
  return Fill{t.price, t.size, t.buyOrderId, t.sellOrderId, t.takerSide};
}

void PrintTo(const Fill& f, std::ostream* out) {
  *out << "{" << f.price << ", " << f.size << ", buy " << f.buyOrderId << ", sell " << f.sellOrderId << ", "
       << sideName(f.takerSide) << "}";
}

BookSides sides(const Engine& engine, const std::string& symbol) {
  auto book = engine.book(symbol, 0);
  // An unknown market reads as an empty book here, not as a failure.
  if (!book) return {};
  return BookSides{book->bids, book->asks};
}

void PrintTo(const BookSides& book, std::ostream* out) {
  *out << "bids [";
  for (const Level& l : book.bids) node::engine::PrintTo(l, out);
  *out << "] asks [";
  for (const Level& l : book.asks) node::engine::PrintTo(l, out);
  *out << "]";
}

void ReplayedBook::apply(const BookDelta& delta) {
  auto update = [](std::map<double, Level>& side, const Level& l) {
    if (l.size == 0) {
      side.erase(l.price);
    } else {
      // A delta carries the level's new total, not a change to it, so the old entry is replaced.
      side[l.price] = l;
    }
  };
  for (const Level& l : delta.bids) update(bids_, l);
  for (const Level& l : delta.asks) update(asks_, l);
}

BookSides ReplayedBook::sides() const {
  BookSides out;
  // The map ascends by price, so walking it backwards puts the highest bid first.
  for (auto it = bids_.rbegin(); it != bids_.rend(); ++it) out.bids.push_back(it->second);
  for (const auto& [price, level] : asks_) out.asks.push_back(level);
  return out;
}

std::string testName(const char* description) {
  std::string name;
  for (const char* c = description; *c != '\0'; ++c) {
    // gtest takes no spaces or dots in parameter names. The cast is needed because isalnum is
    // undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

}  // namespace testing_util
}  // namespace node::engine
