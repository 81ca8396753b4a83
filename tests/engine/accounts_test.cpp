/*
 * Checks how trades change positions, balances and reduce-only orders. Each test builds its own
 * engine with a fixed clock, so nothing carries over. A position is opened by resting one user's
 * order and then sending a matching one: the first must be Open and the second Filled before the
 * account figures mean anything. The expected figures use a margin of 10% of size times mark price
 * and a starting quote balance of 1,000,000.
 */
#include <gtest/gtest.h>

#include "node/engine/engine.h"
#include "tests/engine/engine_test_util.h"

namespace node::engine {
namespace {

using namespace testing_util;

// The position expected after a step. Size is positive for a long and negative for a short, entry
// is the average price of the open part, and realised is the result of the parts already closed.
struct Expected {
  double size;
  double entry;
  double mark;
  double pnl;
  double margin;
  double realised;
};

void expectPosition(const Engine& engine, const std::string& user, const Expected& e, const std::string& when) {
  std::vector<PositionInfo> positions = engine.positions(user);
  // A closed position is dropped from the list, so a size of 0 means no entry and the other fields
  // are not looked at.
  if (e.size == 0) {
    EXPECT_TRUE(positions.empty()) << user << " " << when;
    return;
  }
  // Guards the access to positions[0]. On failure it leaves just this helper, and the calling test
  // goes on.
  ASSERT_EQ(positions.size(), 1u) << user << " " << when;
  const PositionInfo& p = positions[0];
  EXPECT_EQ(p.symbol, "BTC-USD");
  EXPECT_DOUBLE_EQ(p.size, e.size) << user << " " << when;
  EXPECT_DOUBLE_EQ(p.entryPrice, e.entry) << user << " " << when;
  EXPECT_DOUBLE_EQ(p.markPrice, e.mark) << user << " " << when;
  EXPECT_DOUBLE_EQ(p.pnl, e.pnl) << user << " " << when;
  EXPECT_DOUBLE_EQ(p.margin, e.margin) << user << " " << when;
  EXPECT_DOUBLE_EQ(p.realisedPnl, e.realised) << user << " " << when;
}

TEST(Positions, BuildReduceAndFlip) {
  Engine engine(kMarkets, fixedClock());
  struct Move {
    const char* what;
    OrderRequest maker;
    OrderRequest taker;
    Expected a;
    Expected b;
  };
  // Traced for a: buys at 100 and 110 average to 105, so at mark 110 pnl is 2 x 5 = 10 and margin
  // 2 x 110 x 0.1 = 22. Selling 0.5 at 120 realises 0.5 x 15 = 7.5 and keeps the entry. Selling
  // 2.5 at 90 closes 1.5 at a loss of 1.5 x 15 = 22.5, which gives -15, and opens a short of 1
  // with the new entry 90.
  const Move moves[] = {
      {"a buys 1 at 100 from b",
       limit("b", Side::Sell, 100, 1),
       limit("a", Side::Buy, 100, 1),
       {1, 100, 100, 0, 10, 0},
       {-1, 100, 100, 0, 10, 0}},
      {"a buys 1 more at 110: average entry",
       limit("b", Side::Sell, 110, 1),
       limit("a", Side::Buy, 110, 1),
       {2, 105, 110, 10, 22, 0},
       {-2, 105, 110, -10, 22, 0}},
      {"a sells 0.5 at 120: partial reduce",
       limit("b", Side::Buy, 120, 0.5),
       limit("a", Side::Sell, 120, 0.5),
       {1.5, 105, 120, 22.5, 18, 7.5},
       {-1.5, 105, 120, -22.5, 18, -7.5}},
      {"a sells 2.5 at 90: flip through zero",
       limit("b", Side::Buy, 90, 2.5),
       limit("a", Side::Sell, 90, 2.5),
       {-1, 90, 90, 0, 9, -15},
       {1, 90, 90, 0, 9, 15}},
      {"a buys 1 at 80: flat",
       limit("b", Side::Sell, 80, 1),
       limit("a", Side::Buy, 80, 1),
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
  };
  // The steps build on one another in the same engine, so their order matters.
  for (const Move& m : moves) {
    ASSERT_EQ(engine.place(m.maker).status, OrderStatus::Open) << m.what;
    ASSERT_EQ(engine.place(m.taker).status, OrderStatus::Filled) << m.what;
    expectPosition(engine, "a", m.a, m.what);
    expectPosition(engine, "b", m.b, m.what);
  }
  // Flat again: a realised 7.5 - 22.5, then 10 closing the short at 80.
  Balance a = engine.balance("a", "USD");
  // The position has left the list, but the balance keeps its result: 7.5 - 22.5 + 10 = -5.
  EXPECT_DOUBLE_EQ(a.total, 1'000'000 - 5);
  EXPECT_DOUBLE_EQ(a.locked, 0);
  EXPECT_DOUBLE_EQ(a.available, 1'000'000 - 5);
}

TEST(Positions, MarkFollowsTheLastTradeOfTheSymbol) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("b", Side::Sell, 100, 1)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(limit("a", Side::Buy, 100, 1)).status, OrderStatus::Filled);
  // c and d trade among themselves; a's mark moves with them.
  ASSERT_EQ(engine.place(limit("c", Side::Sell, 130, 0.1)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(limit("d", Side::Buy, 130, 0.1)).status, OrderStatus::Filled);
  // Margin follows the mark, not the entry: 10% of 1 x 130 is 13, and pnl is 130 - 100 = 30.
  expectPosition(engine, "a", {1, 100, 130, 30, 13, 0}, "after c and d trade");
  // A trade elsewhere leaves it alone.
  OrderRequest eth = limit("c", Side::Sell, 5, 1);
  eth.symbol = "ETH-USD";
  ASSERT_EQ(engine.place(eth).status, OrderStatus::Open);
  eth.userId = "d";
  eth.side = Side::Buy;
  ASSERT_EQ(engine.place(eth).status, OrderStatus::Filled);
  expectPosition(engine, "a", {1, 100, 130, 30, 13, 0}, "after an ETH trade");
}

TEST(Positions, SelfTradeNetsOut) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("a", Side::Sell, 100, 1)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(limit("a", Side::Buy, 100, 1)).status, OrderStatus::Filled);
  EXPECT_TRUE(engine.positions("a").empty());
  EXPECT_EQ(engine.stats().trades, 1u);
}

TEST(Balances, QuoteAssetStartsFundedOthersEmpty) {
  // USD and USDT are the quote sides of these two markets, so both are funded; BTC is a base asset
  // and XYZ is in neither market, so they start at 0.
  Engine engine({"BTC-USD", "SOL/USDT"}, fixedClock());
  struct Case {
    const char* user;
    const char* asset;
    const char* reported;
    double total;
  };
  const Case cases[] = {
      {"nobody", "USD", "USD", 1'000'000}, {"nobody", "", "USD", 1'000'000}, {"nobody", "USDT", "USDT", 1'000'000},
      {"nobody", "BTC", "BTC", 0},         {"nobody", "XYZ", "XYZ", 0},
  };
  for (const Case& c : cases) {
    Balance b = engine.balance(c.user, c.asset);
    EXPECT_EQ(b.asset, c.reported) << c.asset;
    EXPECT_EQ(b.total, c.total) << c.asset;
    EXPECT_EQ(b.available, c.total) << c.asset;
    EXPECT_EQ(b.locked, 0) << c.asset;
  }
}

TEST(Balances, MarginOfOpenPositionsIsLocked) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("b", Side::Sell, 200, 3)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(limit("a", Side::Buy, 200, 3)).status, OrderStatus::Filled);
  Balance a = engine.balance("a", "USD");
  EXPECT_DOUBLE_EQ(a.total, 1'000'000);
  // 3 x 200 x 0.1 = 60. The total stays the same, as locking margin spends nothing.
  EXPECT_DOUBLE_EQ(a.locked, 60);
  EXPECT_DOUBLE_EQ(a.available, 1'000'000 - 60);
}

TEST(ReduceOnly, OnlyShrinksThePosition) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("b", Side::Sell, 100, 2)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(limit("a", Side::Buy, 100, 2)).status, OrderStatus::Filled);
  struct Case {
    Side side;
    double size;
    OrderStatus status;
  };
  const Case cases[] = {
      {Side::Buy, 1, OrderStatus::Rejected},   // adds to the long
      {Side::Sell, 3, OrderStatus::Rejected},  // would flip to short
      {Side::Sell, 1.5, OrderStatus::Open},    // reduces
  };
  for (const Case& c : cases) {
    // The fill emptied the book, so nothing matches at 150 and an accepted order rests.
    OrderRequest r = limit("a", c.side, 150, c.size);
    r.reduceOnly = true;
    PlaceResult result = engine.place(r);
    EXPECT_EQ(result.status, c.status) << sideName(c.side) << " " << c.size << ": " << result.message;
  }
  auto open = engine.orders(filterBy("a", "", std::nullopt, true));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(open[0].reduceOnly);
}

}  // namespace
}  // namespace node::engine
