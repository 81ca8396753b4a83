/*
 * Checks what the engine reports when asked: book depth, order lists and single orders, recent
 * trades, counters and markets. Each test first places a few orders to reach a known state, then
 * runs queries against it, often from a small local table of cases. Order ids are written out as
 * numbers, so they depend on the order of the placements above them. Two tests set a small history
 * size to see what is forgotten and what stays.
 */
#include <gtest/gtest.h>

#include "node/engine/engine.h"
#include "tests/engine/engine_test_util.h"

namespace node::engine {
namespace {

using namespace testing_util;

TEST(Book, DepthLimitsEachSideBestFirst) {
  Engine engine(kMarkets, fixedClock());
  // Placed out of price order, so that a book listed by arrival would not pass.
  for (double p : {97.0, 99.0, 98.0}) ASSERT_EQ(engine.place(limit("a", Side::Buy, p, 1)).status, OrderStatus::Open);
  for (double p : {103.0, 101.0, 102.0}) {
    ASSERT_EQ(engine.place(limit("a", Side::Sell, p, 2)).status, OrderStatus::Open);
  }
  struct Case {
    int32_t depth;
    std::vector<Level> bids;
    std::vector<Level> asks;
  };
  // Depth 1 and 2 cut each side separately, starting at the best price. Depth 0, a negative depth
  // and a depth beyond the three levels present all give the whole book.
  const Case cases[] = {
      {1, {{99, 1, 1}}, {{101, 2, 1}}},
      {2, {{99, 1, 1}, {98, 1, 1}}, {{101, 2, 1}, {102, 2, 1}}},
      {0, {{99, 1, 1}, {98, 1, 1}, {97, 1, 1}}, {{101, 2, 1}, {102, 2, 1}, {103, 2, 1}}},
      {-1, {{99, 1, 1}, {98, 1, 1}, {97, 1, 1}}, {{101, 2, 1}, {102, 2, 1}, {103, 2, 1}}},
      {50, {{99, 1, 1}, {98, 1, 1}, {97, 1, 1}}, {{101, 2, 1}, {102, 2, 1}, {103, 2, 1}}},
  };
  for (const Case& c : cases) {
    auto book = engine.book("BTC-USD", c.depth);
    ASSERT_TRUE(book.ok());
    EXPECT_EQ(book->symbol, "BTC-USD");
    EXPECT_EQ(book->bids, c.bids) << "depth " << c.depth;
    EXPECT_EQ(book->asks, c.asks) << "depth " << c.depth;
  }
  auto unknown = engine.book("NOPE", 5);
  ASSERT_FALSE(unknown.ok());
  // The message lists the markets in the order they were configured.
  EXPECT_EQ(unknown.error().message, "unknown market \"NOPE\" (markets: BTC-USD ETH-USD)");
}

TEST(Orders, FilterByUserSymbolStatusAndLimit) {
  Engine engine(kMarkets, fixedClock());
  // The limit() and market() helpers set BTC-USD, so this moves an order to the other market.
  auto eth = [](OrderRequest r) {
    r.symbol = "ETH-USD";
    return r;
  };
  ASSERT_EQ(engine.place(limit("a", Side::Buy, 10, 1)).status, OrderStatus::Open);       // 1
  ASSERT_EQ(engine.place(eth(limit("a", Side::Buy, 10, 1))).status, OrderStatus::Open);  // 2
  // Sells 0.5 into order 1, a buy of 1 at 10, which is left Partial with 0.5. Order 2 has the same
  // price but belongs to the other market.
  ASSERT_EQ(engine.place(limit("b", Side::Sell, 10, 0.5)).status, OrderStatus::Filled);  // 3, 1 partial
  ASSERT_EQ(engine.place(limit("a", Side::Sell, 50, 1)).status, OrderStatus::Open);      // 4
  ASSERT_TRUE(engine.cancel(4, "a").ok);
  // The only ask, order 4, has just been cancelled, so this market buy finds nothing to take and
  // ends Cancelled.
  ASSERT_EQ(engine.place(market("b", Side::Buy, 1)).status, OrderStatus::Cancelled);  // 5

  struct Case {
    const char* what;
    OrderFilter filter;
    std::vector<uint64_t> ids;
  };
  // An empty user or symbol, no status and a limit of 0 each leave that condition out. Open only
  // covers partly filled orders too, hence {1, 2}. A limit keeps the newest orders but still lists
  // them oldest first, so the newest two are {4, 5}, not {5, 4}.
  const Case cases[] = {
      {"everything", {}, {1, 2, 3, 4, 5}},
      {"user a", filterBy("a"), {1, 2, 4}},
      {"user b", filterBy("b"), {3, 5}},
      {"unknown user", filterBy("zed"), {}},
      {"symbol", filterBy("", "ETH-USD"), {2}},
      {"unknown symbol", filterBy("", "XRP-USD"), {}},
      {"status open", filterBy("", "", OrderStatus::Open), {2}},
      {"status partial", filterBy("", "", OrderStatus::Partial), {1}},
      {"status cancelled", filterBy("", "", OrderStatus::Cancelled), {4, 5}},
      {"open only", filterBy("", "", std::nullopt, true), {1, 2}},
      {"newest two", filterBy("", "", std::nullopt, false, 2), {4, 5}},
      {"user and symbol", filterBy("a", "BTC-USD"), {1, 4}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> ids;
    for (const OrderInfo& o : engine.orders(c.filter)) ids.push_back(o.id);
    EXPECT_EQ(ids, c.ids) << c.what;
  }
}

TEST(Orders, OrderInfoEchoesTheRequest) {
  Engine engine(kMarkets, fixedClock());
  OrderRequest r = limit("alice", Side::Sell, 123.5, 0.25, TimeInForce::Day);
  r.clientId = "my-1";
  // The book is empty, so a post-only order cannot cross and comes to rest.
  r.postOnly = true;
  PlaceResult placed = engine.place(r);
  ASSERT_EQ(placed.status, OrderStatus::Open);
  auto o = engine.order(placed.orderId);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->symbol, "BTC-USD");
  EXPECT_EQ(o->type, OrderType::Limit);
  EXPECT_EQ(o->side, Side::Sell);
  EXPECT_EQ(o->price, 123.5);
  EXPECT_EQ(o->size, 0.25);
  EXPECT_EQ(o->filled, 0);
  EXPECT_EQ(o->remaining, 0.25);
  EXPECT_EQ(o->userId, "alice");
  EXPECT_EQ(o->clientId, "my-1");
  EXPECT_EQ(o->tif, TimeInForce::Day);
  EXPECT_TRUE(o->postOnly);
  EXPECT_FALSE(o->reduceOnly);
  EXPECT_GT(o->timestamp, 0);

  auto missing = engine.order(42);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "order 42 not found");
}

TEST(Orders, OldFinishedOrdersAreForgottenRestingOnesKept) {
  EngineOptions options = fixedClock();
  // Far fewer than the orders placed below, so most finished ones have to be dropped.
  options.finishedOrderHistory = 10;
  Engine engine(kMarkets, options);
  ASSERT_EQ(engine.place(limit("a", Side::Buy, 1, 1)).status, OrderStatus::Open);  // 1 rests
  ASSERT_EQ(engine.place(limit("a", Side::Buy, 2, 1)).status, OrderStatus::Open);  // 2 rests, cancelled below
  // Nothing to sell these: each finishes at once.
  constexpr uint64_t kLast = 5000;
  for (uint64_t id = 3; id <= kLast; ++id) {
    ASSERT_EQ(engine.place(market("a", Side::Buy, 1)).status, OrderStatus::Cancelled);
  }
  // Order 2 is the last to finish but has one of the oldest ids. It is expected to be gone at
  // once, so it is the age of the id that counts, not the time of finishing.
  ASSERT_TRUE(engine.cancel(2, "a").ok);

  EXPECT_TRUE(engine.order(1).ok());
  EXPECT_FALSE(engine.order(2).ok());  // finished long after its ids left the window
  EXPECT_FALSE(engine.order(3).ok());
  // The ten newest ids, 4991 to 5000, must still be there, as the history size asks.
  for (uint64_t id = kLast - 9; id <= kLast; ++id) EXPECT_TRUE(engine.order(id).ok()) << id;
  std::vector<OrderInfo> kept = engine.orders({});
  ASSERT_FALSE(kept.empty());
  // Order 1 still rests, so it outlives thousands of younger orders and heads the list.
  EXPECT_EQ(kept.front().id, 1u);
  EXPECT_EQ(kept.back().id, kLast);
  EXPECT_LT(kept.size(), 2100u);  // the window is a few chunks at most
  EXPECT_EQ(engine.cancel(3, "a").message, "order 3 not found");
}

TEST(Trades, NewestLastWithinTheLimit) {
  EngineOptions options = fixedClock();
  options.tradeHistory = 3;
  Engine engine(kMarkets, options);
  // Each round rests one ask and takes it with a market buy, giving trades at 101, 102, 103 and
  // 104. With a history of 3 the one at 101 is dropped.
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(engine.place(limit("a", Side::Sell, 100 + i, 1)).status, OrderStatus::Open);
    ASSERT_EQ(engine.place(market("b", Side::Buy, 1)).status, OrderStatus::Filled);
  }
  struct Case {
    int32_t limit;
    std::vector<double> prices;
  };
  // Limit 0 gives all that is kept, and 10 gives no more than that. Limit 2 keeps the newest two,
  // still oldest first.
  const Case cases[] = {{0, {102, 103, 104}}, {2, {103, 104}}, {10, {102, 103, 104}}};
  for (const Case& c : cases) {
    auto trades = engine.trades("BTC-USD", c.limit);
    ASSERT_TRUE(trades.ok());
    std::vector<double> prices;
    for (const Trade& t : *trades) prices.push_back(t.price);
    EXPECT_EQ(prices, c.prices) << "limit " << c.limit;
  }
  EXPECT_TRUE(engine.trades("ETH-USD", 0)->empty());
  EXPECT_FALSE(engine.trades("NOPE", 0).ok());
  // Four rounds of two orders make 8 orders. The trade count is 4 although only three trades are
  // kept, so the counters do not shrink with the history.
  Stats stats = engine.stats();
  EXPECT_EQ(stats.orders, 8u);
  EXPECT_EQ(stats.trades, 4u);
  EXPECT_EQ(stats.sequence, 8u);
}

TEST(Markets, AsConfigured) {
  Engine engine(kMarkets, fixedClock());
  EXPECT_EQ(engine.markets(), kMarkets);
  EXPECT_TRUE(engine.hasMarket("ETH-USD"));
  // Market names match by exact case.
  EXPECT_FALSE(engine.hasMarket("eth-usd"));
  EXPECT_FALSE(engine.hasMarket(""));
}

}  // namespace
}  // namespace node::engine
