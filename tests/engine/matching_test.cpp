/*
 * Checks how the engine matches orders, mostly through a table of scenarios that one parameterized
 * test plays. Each scenario gets its own engine, places its orders one after another, and checks
 * every answer as it comes. The trades of all answers are gathered into one list, which is
 * compared with the expected fills at the end, together with the book that is left. Two separate
 * tests then look at what the table leaves out: the user names on a trade, and the state of a
 * maker after somebody else's order has filled it.
 */
#include <gtest/gtest.h>

#include "node/engine/engine.h"
#include "tests/engine/engine_test_util.h"

namespace node::engine {
namespace {

using namespace testing_util;

struct Step {
  OrderRequest request;
  // The status in the answer to this very placement. A resting order that a later step fills still
  // has Open here.
  OrderStatus status;
  double filled;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;  // accepted orders are numbered from 1
  std::vector<Fill> fills;  // every trade of the scenario, in order
  // The BTC-USD book after the last step, bids from the highest price down and asks from the
  // lowest up. {} means both sides are empty.
  BookSides book;
};

// Works on its own copy, so it can wrap a limit() call inside the table.
OrderRequest postOnly(OrderRequest r) {
  r.postOnly = true;
  return r;
}

// A fill reads price, size, buy order id, sell order id, taker side; a level reads price, size,
// order count. In "buy sweeps several levels and fills" the buy is order 4, for 2.5 at up to
// 101.5. It takes 1 at 100 from order 1, then 1.5 at 101 from order 2, which makes 2.5. Order 2
// had 2, so the book keeps {101, 0.5, 1}, and the ask at 102 is untouched. Ids depend on position:
// a step inserted before others shifts the ids in the fills.
const Scenario kScenarios[] = {
    {"crossing limits trade at the resting price",
     {{limit("a", S, 100, 1), Open, 0}, {limit("b", B, 101, 1), Filled, 1}},
     {{100, 1, 2, 1, B}},
     {}},
    {"buy sweeps several levels and fills",
     {{limit("a", S, 100, 1), Open, 0},
      {limit("a", S, 101, 2), Open, 0},
      {limit("a", S, 102, 1), Open, 0},
      {limit("b", B, 101.5, 2.5), Filled, 2.5}},
     {{100, 1, 4, 1, B}, {101, 1.5, 4, 2, B}},
     {{}, {{101, 0.5, 1}, {102, 1, 1}}}},
    {"buy sweeps what its price allows and rests the rest",
     {{limit("a", S, 100, 1), Open, 0}, {limit("a", S, 101, 2), Open, 0}, {limit("b", B, 101, 5), Partial, 3}},
     {{100, 1, 3, 1, B}, {101, 2, 3, 2, B}},
     {{{101, 2, 1}}, {}}},
    {"sell sweeps bids from the highest",
     {{limit("a", B, 99, 1), Open, 0}, {limit("a", B, 100, 1), Open, 0}, {limit("b", S, 99, 1.5), Filled, 1.5}},
     {{100, 1, 2, 3, S}, {99, 0.5, 1, 3, S}},
     {{{99, 0.5, 1}}, {}}},
    {"better price first, then time among equal prices",
     {{limit("a", S, 100, 1), Open, 0},
      {limit("b", S, 100, 1), Open, 0},
      {limit("c", S, 99, 1), Open, 0},
      {limit("d", B, 100, 2), Filled, 2}},
     {{99, 1, 4, 3, B}, {100, 1, 4, 1, B}},
     {{}, {{100, 1, 1}}}},
    {"a partly filled maker keeps its place",
     {{limit("a", S, 100, 2), Open, 0},
      {limit("b", S, 100, 1), Open, 0},
      {limit("c", B, 100, 1), Filled, 1},
      {limit("c", B, 100, 1.5), Filled, 1.5}},
     {{100, 1, 3, 1, B}, {100, 1, 4, 1, B}, {100, 0.5, 4, 2, B}},
     {{}, {{100, 0.5, 1}}}},
    {"decimal sizes leave no dust",
     {{limit("a", S, 100, 0.1), Open, 0}, {limit("a", S, 100, 0.2), Open, 0}, {limit("b", B, 100, 0.3), Filled, 0.3}},
     {{100, 0.1, 3, 1, B}, {100, 0.2, 3, 2, B}},
     {}},
    {"market order on an empty book is cancelled", {{market("a", B, 1), Cancelled, 0}}, {}, {}},
    {"market order never rests its remainder",
     {{limit("a", S, 100, 1), Open, 0}, {limit("a", S, 250, 1), Open, 0}, {market("b", B, 3), Cancelled, 2}},
     {{100, 1, 3, 1, B}, {250, 1, 3, 2, B}},
     {}},
    {"market sell takes the bids",
     {{limit("a", B, 100, 1), Open, 0}, {market("b", S, 0.4), Filled, 0.4}},
     {{100, 0.4, 1, 2, S}},
     {{{100, 0.6, 1}}, {}}},
    {"IOC remainder is cancelled",
     {{limit("a", S, 100, 1), Open, 0}, {limit("b", B, 100, 2, TimeInForce::Ioc), Cancelled, 1}},
     {{100, 1, 2, 1, B}},
     {}},
    {"IOC with nothing to take is cancelled",
     {{limit("a", S, 101, 1), Open, 0}, {limit("b", B, 100, 2, TimeInForce::Ioc), Cancelled, 0}},
     {},
     {{}, {{101, 1, 1}}}},
    {"FOK that cannot fill fully changes nothing",
     {{limit("a", S, 100, 1), Open, 0},
      {limit("a", S, 102, 1), Open, 0},
      {limit("b", B, 101, 2, TimeInForce::Fok), Cancelled, 0}},
     {},
     {{}, {{100, 1, 1}, {102, 1, 1}}}},
    {"FOK that can fill fully fills",
     {{limit("a", S, 100, 1), Open, 0},
      {limit("a", S, 101, 1), Open, 0},
      {limit("b", B, 101, 2, TimeInForce::Fok), Filled, 2}},
     {{100, 1, 3, 1, B}, {101, 1, 3, 2, B}},
     {}},
    {"post-only that would cross is rejected",
     {{limit("a", S, 100, 1), Open, 0}, {postOnly(limit("b", B, 100, 1)), Rejected, 0}},
     {},
     {{}, {{100, 1, 1}}}},
    {"post-only that does not cross rests",
     {{limit("a", S, 100, 1), Open, 0}, {postOnly(limit("b", B, 99.5, 1)), Open, 0}},
     {},
     {{{99.5, 1, 1}}, {{100, 1, 1}}}},
    {"a user may trade with itself",
     {{limit("a", S, 100, 1), Open, 0}, {limit("a", B, 100, 1), Filled, 1}},
     {{100, 1, 2, 1, B}},
     {}},
    {"DAY rests like GTC", {{limit("a", B, 100, 1, TimeInForce::Day), Open, 0}}, {}, {{{100, 1, 1}}, {}}},
    {"levels aggregate size and count",
     {{limit("a", B, 100, 1), Open, 0}, {limit("b", B, 100, 2), Open, 0}, {limit("c", B, 98, 1), Open, 0}},
     {},
     {{{100, 3, 2}, {98, 1, 1}}, {}}},
    // 0.1 + 0.2 is the double 0.30000000000000004: the same tick as 0.3.
    {"a price that prints alike is one level",
     {{limit("a", S, 0.1 + 0.2, 1), Open, 0}, {limit("b", S, 0.3, 2), Open, 0}},
     {},
     {{}, {{0.3, 3, 2}}}},
    {"a buy at 0.3 takes a sell at 0.1 + 0.2",
     {{limit("a", S, 0.1 + 0.2, 1), Open, 0}, {limit("b", B, 0.3, 1), Filled, 1}},
     {{0.3, 1, 2, 1, B}},
     {}},
    {"a sell at 0.3 takes a buy at 0.1 + 0.2 and time orders the level",
     {{limit("a", B, 0.1 + 0.2, 1), Open, 0}, {limit("b", B, 0.3, 1), Open, 0}, {limit("c", S, 0.3, 1.5), Filled, 1.5}},
     {{0.3, 1, 1, 3, S}, {0.3, 0.5, 2, 3, S}},
     {{{0.3, 0.5, 1}}, {}}},
    {"post-only at 0.3 crosses a sell at 0.1 + 0.2",
     {{limit("a", S, 0.1 + 0.2, 1), Open, 0}, {postOnly(limit("b", B, 0.3, 1)), Rejected, 0}},
     {},
     {{}, {{0.3, 1, 1}}}},
    {"FOK at 0.3 counts a sell at 0.1 + 0.2",
     {{limit("a", S, 0.1 + 0.2, 1), Open, 0}, {limit("b", B, 0.3, 1, TimeInForce::Fok), Filled, 1}},
     {{0.3, 1, 2, 1, B}},
     {}},
};

class MatchingScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(MatchingScenario, FillsAndBook) {
  const Scenario& scenario = GetParam();
  // A new engine starts its order ids at 1, which the ids in the expected fills rely on.
  Engine engine(kMarkets, fixedClock());
  std::vector<Fill> fills;
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    PlaceResult result = engine.place(step.request);
    EXPECT_EQ(result.status, step.status) << "step " << i << ": " << result.message;
    // Compared exactly, with no tolerance, so a rounding error fails the test. In doubles 0.1 +
    // 0.2 is not 0.3, yet a 0.3 buy filled by sells of 0.1 and 0.2 must report 0.3.
    EXPECT_EQ(result.filled, step.filled) << "step " << i;
    // A cancelled order still reports what it did not get: the market buy of 3 that fills 2 has 1
    // remaining. A rejected order reports 0 whatever its size.
    EXPECT_EQ(result.remaining, step.status == OrderStatus::Rejected ? 0 : step.request.size - step.filled)
        << "step " << i;
    for (const Trade& t : result.trades) fills.push_back(fillOf(t));
  }
  EXPECT_EQ(fills, scenario.fills);
  EXPECT_EQ(sides(engine), scenario.book);
  // Each step trades BTC-USD, so nothing may appear in the other market.
  EXPECT_EQ(sides(engine, "ETH-USD"), BookSides{});
}

// gtest needs the names to be unique after testName() has dropped spaces and punctuation: "FOK at
// 0.3 counts a sell at 0.1 + 0.2" becomes FOKat03countsasellat0102. Two descriptions that differ
// only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Engine, MatchingScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return testName(info.param.name); });

TEST(Matching, TradeRecordsNameBothSidesAndMoveTheMark) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("alice", Side::Buy, 100, 1)).status, OrderStatus::Open);
  // The sell at 99 crosses the resting bid at 100, so bob is the taker and alice, who came first,
  // the maker.
  PlaceResult result = engine.place(limit("bob", Side::Sell, 99, 1));
  // Stops the test here if there is no trade, since the next line indexes the list.
  ASSERT_EQ(result.trades.size(), 1u);
  const Trade& t = result.trades[0];
  EXPECT_EQ(t.id, 1u);
  EXPECT_EQ(t.symbol, "BTC-USD");
  EXPECT_EQ(t.buyerId, "alice");
  EXPECT_EQ(t.sellerId, "bob");
  EXPECT_EQ(t.takerSide, Side::Sell);
  EXPECT_GT(t.timestamp, 0);

  // Alice's placement was answered as Open, so her fill shows only when order 1 is looked up
  // again.
  auto maker = engine.order(1);
  ASSERT_TRUE(maker.ok());
  EXPECT_EQ(maker->status, OrderStatus::Filled);
  EXPECT_EQ(maker->filled, 1);
  EXPECT_EQ(maker->remaining, 0);
}

TEST(Matching, PartlyFilledMakerReportsPartial) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("a", Side::Sell, 100, 3)).status, OrderStatus::Open);
  // Takes 1 of the 3 resting. The taker is Filled while the maker becomes Partial with 2 left.
  ASSERT_EQ(engine.place(limit("b", Side::Buy, 100, 1)).status, OrderStatus::Filled);
  auto maker = engine.order(1);
  ASSERT_TRUE(maker.ok());
  EXPECT_EQ(maker->status, OrderStatus::Partial);
  EXPECT_EQ(maker->filled, 1);
  EXPECT_EQ(maker->remaining, 2);
}

}  // namespace
}  // namespace node::engine
