// Reads the input as a sequence of place and cancel operations of several
// users on two markets, stops among them, and checks the engine's
// invariants after each: the book is never crossed, every order's size is
// its fill plus its rest, the book holds exactly the resting rests (never
// a stop that waits), a waiting stop is untouched and not yet triggered by
// the last trade, both sides of the fills match every trade (the triggered
// stops' too), the book rebuilt from the deltas is the book, the positions
// of a market sum to zero, the open-order caps hold, every number is
// finite. A twin engine gets the same operations by market and user id
// and must answer exactly alike.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "node/engine/engine.h"

namespace {

const std::vector<std::string> kMarkets = {"BTC-USD", "ETH-USD"};
const char* const kUsers[] = {"ann", "bob", "cy", "dee"};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Sizes come out of the engine as doubles of whole 1e-8 units; beyond
// 2^53 units they are rounded, so sums are compared within the rounding
// of their magnitude (far below one unit for small sizes, where dust
// would show).
bool near(long double a, long double b, long double magnitude) {
  return std::fabs(a - b) <= magnitude * 1e-14L + 1e-9L;
}

// Prices from a small grid, so that orders meet, and now and then the
// bounds and just past them, two doubles of one tick and prices off the
// step.
double priceOf(uint8_t b) {
  switch (b % 32) {
    case 0:
      return 1e10;
    case 1:
      return 1e-8;
    case 2:
      return 1.0000000001e10;
    case 3:
      return 0;
    case 4:
      return 0.1 + 0.2;
    case 5:
      return 0.3;
    case 6:
      return 1e-9;  // off the step: refused
    case 7:
      return 99.000000001;  // off the step: refused
    default:
      return 95 + (b % 32);
  }
}

double sizeOf(uint8_t b) {
  switch (b % 16) {
    case 0:
      return 1e9;
    case 1:
      return 1e-8;
    case 2:
      return 1e-9;  // off the step: refused
    default:
      return (b % 16) * 0.25;
  }
}

// Every trade and the levels the deltas tell, as the engine reports them.
class Tape : public node::engine::EventSink {
 public:
  void onTrade(const node::engine::Trade& t) override {
    check(std::isfinite(t.price) && t.size > 0, "finite trade");
    traded += t.size;
  }
  void onBookDelta(const node::engine::BookDelta& d) override {
    check(d.sequence > sequence, "deltas in sequence order");
    sequence = d.sequence;
    for (const auto* side : {&d.bids, &d.asks}) {
      auto& levels = books[d.symbol][side == &d.bids ? 0 : 1];
      for (const node::engine::Level& l : *side) {
        if (l.size == 0) {
          levels.erase(l.price);
        } else {
          levels[l.price] = l;
        }
      }
    }
  }

  long double traded = 0;
  uint64_t sequence = 0;
  std::map<std::string, std::array<std::map<double, node::engine::Level>, 2>> books;
};

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

constexpr size_t kPerUser = 8;
constexpr size_t kInAll = 20;
constexpr size_t kUsersWithOrders = 3;

void checkInvariants(const node::engine::Engine& engine, const Tape& tape) {
  std::vector<node::engine::OrderInfo> all = engine.orders({});
  long double filled = 0;
  for (const std::string& symbol : kMarkets) {
    auto book = engine.book(symbol, 0);
    check(book.ok(), "book of a market");
    auto replayed = tape.books.find(symbol);
    for (int s = 0; s < 2; ++s) {
      const std::vector<node::engine::Level>& levels = s == 0 ? book->bids : book->asks;
      size_t n = replayed == tape.books.end() ? 0 : replayed->second[s].size();
      check(n == levels.size(), "as many levels in the deltas as in the book");
      for (const node::engine::Level& l : levels) {
        check(n > 0 && replayed->second[s].count(l.price) == 1 && replayed->second[s].at(l.price) == l,
              "the deltas tell the book's levels");
      }
    }
    auto last = engine.trades(symbol, 1);
    check(last.ok(), "trades of a market");
    if (!book->bids.empty() && !book->asks.empty()) check(book->bids[0].price < book->asks[0].price, "crossed book");
    for (size_t i = 1; i < book->bids.size(); ++i) check(book->bids[i - 1].price > book->bids[i].price, "bids order");
    for (size_t i = 1; i < book->asks.size(); ++i) check(book->asks[i - 1].price < book->asks[i].price, "asks order");
    // Level totals against the rests of the resting orders.
    std::map<std::pair<int, double>, std::pair<long double, int>> rests;
    for (const auto& o : all) {
      if (o.symbol != symbol) continue;
      if (o.awaitingTrigger) {
        check(o.type == node::engine::OrderType::Stop || o.type == node::engine::OrderType::StopLimit,
              "only stops wait");
        check(o.status == node::engine::OrderStatus::Open && o.filled == 0, "a waiting stop is untouched");
        if (!last->empty()) {
          double price = last->back().price;
          check(o.side == node::engine::Side::Buy ? price < o.stopPrice : price > o.stopPrice,
                "a waiting stop is not triggered by the last trade");
        }
        continue;
      }
      if (o.status != node::engine::OrderStatus::Open && o.status != node::engine::OrderStatus::Partial) continue;
      auto& level = rests[{static_cast<int>(o.side), o.price}];
      level.first += o.remaining;
      level.second += 1;
    }
    size_t levels = 0;
    for (const auto* side : {&book->bids, &book->asks}) {
      int sideNumber = side == &book->bids ? 0 : 1;
      for (const node::engine::Level& level : *side) {
        check(std::isfinite(level.price) && std::isfinite(level.size), "finite level");
        auto it = rests.find({sideNumber, level.price});
        check(it != rests.end(), "level without resting orders");
        check(near(it->second.first, level.size, level.size), "level size is the sum of its rests");
        check(it->second.second == level.count, "level count");
        ++levels;
      }
    }
    check(levels == rests.size(), "resting order outside the book");

    long double positionSum = 0;
    long double positionMagnitude = 0;
    for (const char* user : kUsers) {
      for (const auto& p : engine.positions(user)) {
        if (p.symbol != symbol) continue;
        for (double x : {p.size, p.entryPrice, p.markPrice, p.pnl, p.margin, p.realisedPnl}) {
          check(std::isfinite(x), "finite position");
        }
        positionSum += p.size;
        positionMagnitude += std::fabs(p.size);
      }
    }
    check(near(positionSum, 0, positionMagnitude), "positions of a market sum to zero");
  }
  std::map<std::string, size_t> openByUser;
  size_t open = 0;
  for (const auto& o : all) {
    check(near(o.size, static_cast<long double>(o.filled) + o.remaining, o.size), "size = filled + remaining");
    check(o.filled >= 0 && o.remaining >= 0, "no negative fill or rest");
    check(std::isfinite(o.price) && std::isfinite(o.stopPrice), "finite order price");
    filled += o.filled;
    if (o.status == node::engine::OrderStatus::Open || o.status == node::engine::OrderStatus::Partial) {
      ++openByUser[o.userId];
      ++open;
    }
  }
  check(open <= kInAll && openByUser.size() <= kUsersWithOrders, "node-wide caps");
  for (const auto& [user, n] : openByUser) check(n <= kPerUser, "per-user cap");
  check(near(filled, 2 * tape.traded, 2 * tape.traded), "fills of both sides match the trades");
  for (const char* user : kUsers) {
    node::engine::Balance b = engine.balance(user, "USD");
    check(std::isfinite(b.available) && std::isfinite(b.locked) && std::isfinite(b.total), "finite balance");
  }
}

bool sameTrades(const node::engine::TradeList& a, const node::engine::TradeList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const node::engine::Trade& x = a[i];
    const node::engine::Trade& y = b[i];
    if (x.id != y.id || x.symbol != y.symbol || x.price != y.price || x.size != y.size || x.takerSide != y.takerSide ||
        x.buyOrderId != y.buyOrderId || x.sellOrderId != y.sellOrderId || x.buyerId != y.buyerId ||
        x.sellerId != y.sellerId || x.timestamp != y.timestamp) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;  // the checks after each step read the whole engine
  node::engine::EngineOptions options;
  options.clock = [] { return int64_t{1}; };
  // Reached often.
  options.maxOpenOrdersPerUser = kPerUser;
  options.maxRestingOrders = kInAll;
  options.maxRestingUsers = kUsersWithOrders;
  node::engine::Engine engine(kMarkets, options);
  node::engine::Engine twin(kMarkets, options);
  Tape tape;
  engine.setEventSink(&tape);
  Reader in{data, size};
  std::vector<uint64_t> ids;
  while (in.more()) {
    uint8_t op = in.next();
    const char* user = kUsers[op & 3];
    if ((op >> 2) % 8 == 7) {
      uint8_t pick = in.next();
      uint64_t id = ids.empty() ? pick : ids[pick % ids.size()];
      node::engine::CancelResult result = engine.cancel(id, user);
      node::engine::CancelResult twins = twin.cancel(id, twin.internUser(user));
      check(result.ok == twins.ok && result.message == twins.message, "a cancel by user id answers as by name");
    } else {
      node::engine::OrderRequest r;
      r.userId = user;
      r.symbol = kMarkets[(op >> 5) & 1];
      uint8_t flags = in.next();
      r.side = (flags & 1) ? node::engine::Side::Sell : node::engine::Side::Buy;
      // The top bits of the operation, unused before stops, pick them.
      switch (op >> 6) {
        case 1:
          r.type = node::engine::OrderType::Stop;
          break;
        case 2:
          r.type = node::engine::OrderType::StopLimit;
          break;
        default:
          r.type = (flags & 2) ? node::engine::OrderType::Market : node::engine::OrderType::Limit;
      }
      r.tif = static_cast<node::engine::TimeInForce>((flags >> 2) & 3);
      r.postOnly = (flags & 0x30) == 0x30;
      r.reduceOnly = (flags & 0xc0) == 0xc0;
      r.price = priceOf(in.next());
      r.size = sizeOf(in.next());
      // A stop-limit's trigger apart from its limit, now and then.
      if (r.type == node::engine::OrderType::StopLimit && (flags & 2)) r.stopPrice = priceOf(in.next());
      node::engine::PlaceResult result = engine.place(r);
      node::engine::PlaceResult twins = twin.place(r, *twin.findMarket(r.symbol), twin.internUser(user));
      check(result.orderId == twins.orderId && result.status == twins.status && result.message == twins.message &&
                result.filled == twins.filled && result.remaining == twins.remaining &&
                sameTrades(result.trades, twins.trades),
            "a placement by ids answers as by names");
      if (result.status != node::engine::OrderStatus::Rejected) {
        ids.push_back(result.orderId);
        if (r.type != node::engine::OrderType::Market) {
          // Both doubles of the tick 0.3 read back as 0.3, every other price as given.
          double echoed = engine.order(result.orderId)->price;
          check(echoed == (r.price == 0.1 + 0.2 ? 0.3 : r.price), "limit price echoed as its tick");
        }
      } else {
        check(result.orderId == 0 && result.trades.empty(), "a rejected order changes nothing");
      }
    }
    checkInvariants(engine, tape);
  }
  return 0;
}
