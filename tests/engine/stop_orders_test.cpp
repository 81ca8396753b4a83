/*
 * Checks stop and stop-limit orders from placement through trigger to their end, and the caps on
 * open orders that they count against. Most behaviour sits in tables: a scenario's steps are
 * played in order on a fresh Engine while a Tape, attached as event sink, records trades and
 * rebuilds the book from deltas. The outcome is then compared with the expected fills, book,
 * waiting stops and final orders. Expected values name orders by id, so the order of the steps is
 * part of each case. Separate tests follow the slot of a waiting stop and its life in the order
 * store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "node/engine/engine.h"
#include "tests/engine/engine_test_util.h"

namespace node::engine {
namespace {

using namespace testing_util;

// Every trade, the stops' included, and the book as the deltas tell it.
class Tape : public EventSink {
 public:
  void onTrade(const Trade& t) override { fills.push_back(fillOf(t)); }
  void onBookDelta(const BookDelta& d) override {
    // Only one market is replayed, but the sequence check below covers both, since they draw on
    // one count.
    if (d.symbol == "BTC-USD") replayed.apply(d);
    EXPECT_GT(d.sequence, lastSequence);
    lastSequence = d.sequence;
  }

  // In the expected values a fill reads price, size, buy order, sell order, side of the taker:
  // {100, 1, 1, 6, S} is one unit at 100 bought by order 1 and sold by the incoming order 6.
  std::vector<Fill> fills;
  ReplayedBook replayed;
  uint64_t lastSequence = 0;
};

// A placement (cancelId 0) or a cancel, with what it should answer: for a
// cancel, Cancelled when it succeeds and Rejected when it is refused.
struct Step {
  OrderRequest request;
  OrderStatus status;
  // Filled by the time place returns, which includes trades with stops that the order itself
  // triggered.
  double filled = 0;
  uint64_t cancelId = 0;
};

// Only the user of this request is read when cancelId is set; side, price and size are fillers.
Step cancelOf(uint64_t id, const char* user, OrderStatus outcome) {
  Step step{limit(user, B, 1, 1), outcome};
  step.cancelId = id;
  return step;
}

struct Final {
  uint64_t id;
  OrderStatus status;
  double filled;
  bool operator==(const Final&) const = default;
};

// GoogleTest finds this by its name and prints readable orders when two lists of finals differ.
void PrintTo(const Final& f, std::ostream* out) {
  *out << "{order " << f.id << ", " << orderStatusName(f.status) << ", filled " << f.filled << "}";
}

struct Scenario {
  const char* name;
  // Cancel steps use up no number: where three cancels follow order 3, the next placement is order
  // 4.
  std::vector<Step> steps;  // accepted orders are numbered from 1
  std::vector<Fill> fills;  // every trade, in execution order
  // Bids first, then asks, each level as price, size and number of orders.
  BookSides book;
  std::vector<uint64_t> waiting;  // stops still awaiting their trigger
  std::vector<Final> finals;      // orders checked at the end
};

// The stopLimit helper uses its one price as both trigger and limit; this moves the trigger away.
// With limit 102 and trigger 101, a trade at 101 starts a buy that may pay up to 102.
OrderRequest withStopPrice(OrderRequest r, double stopPrice) {
  r.stopPrice = stopPrice;
  return r;
}

OrderRequest eth(OrderRequest r) {
  r.symbol = "ETH-USD";
  return r;
}

// Takes the sweep case as a guide: t buys 3 and trades at 100, 101 and 102. The trade at 100
// triggers y (order 6), the one at 101 triggers x (order 5), yet both wait until t is done. Then
// y, triggered first, takes the last ask at 103, and x finds an empty book and ends as Cancelled
// with 0 filled. If stops ran inside the sweep, y would take the ask at 101 ahead of t. When a
// single trade reaches several triggers, distance decides first and age second: 100.2 runs before
// 100.5, and order 4 before order 6.
const Scenario kScenarios[] = {
    {"no trade yet: a stop waits whatever the book holds",
     {{limit("a", S, 100, 1), Open}, {stop("b", B, 90, 1), Open}, {stopLimit("b", S, 110, 1), Open}},
     {},
     {{}, {{100, 1, 1}}},
     {2, 3},
     {}},
    {"a buy stop triggers on a trade at its trigger",
     {{limit("a", S, 100, 1), Open},
      {limit("a", S, 101, 1), Open},
      {stop("b", B, 100, 1), Open},
      {limit("c", B, 100, 1), Filled, 1}},
     {{100, 1, 4, 1, B}, {101, 1, 3, 2, B}},
     {},
     {},
     {{3, Filled, 1}}},
    {"a buy stop waits while trades print below its trigger and triggers above it",
     {{limit("a", S, 100, 1), Open},
      {limit("a", S, 102, 1), Open},
      {limit("a", S, 103, 1), Open},
      {limit("c", B, 100, 1), Filled, 1},
      {stop("b", B, 101, 1), Open},
      {limit("c", B, 102, 1), Filled, 1}},
     {{100, 1, 4, 1, B}, {102, 1, 6, 2, B}, {103, 1, 5, 3, B}},
     {},
     {},
     {{5, Filled, 1}}},
    {"a sell stop triggers at or below its trigger, not above",
     {{limit("a", B, 100, 1), Open},
      {limit("a", B, 99, 1), Open},
      {limit("a", B, 98, 1), Open},
      {stop("b", S, 99, 1), Open},
      {stop("b", S, 97, 1), Open},
      {market("c", S, 1), Filled, 1},
      {market("c", S, 1), Filled, 1}},
     {{100, 1, 1, 6, S}, {99, 1, 2, 7, S}, {98, 1, 3, 4, S}},
     {},
     {5},
     {{4, Filled, 1}}},
    {"a buy stop at or below the last trade runs at once",
     {{limit("a", S, 100, 1), Open},
      {limit("c", B, 100, 1), Filled, 1},
      {limit("a", S, 101, 1), Open},
      {stop("b", B, 100, 1), Filled, 1},
      {stop("d", S, 100.5, 1), Open}},
     {{100, 1, 2, 1, B}, {101, 1, 4, 3, B}},
     {},
     {5},
     {}},
    {"a sell stop at or above the last trade runs at once",
     {{limit("a", B, 100, 1), Open}, {limit("c", S, 100, 0.5), Filled, 0.5}, {stop("d", S, 105, 0.5), Filled, 0.5}},
     {{100, 0.5, 1, 2, S}, {100, 0.5, 1, 3, S}},
     {},
     {},
     {}},
    {"stops triggered inside a sweep run after it, in trigger order",
     {{limit("a", S, 100, 1), Open},
      {limit("a", S, 101, 1), Open},
      {limit("a", S, 102, 1), Open},
      {limit("a", S, 103, 1), Open},
      {stop("x", B, 101, 1), Open},
      {stop("y", B, 100, 1), Open},
      {limit("t", B, 102, 3), Filled, 3}},
     {{100, 1, 7, 1, B}, {101, 1, 7, 2, B}, {102, 1, 7, 3, B}, {103, 1, 6, 4, B}},
     {},
     {},
     {{6, Filled, 1}, {5, Cancelled, 0}}},
    {"one trade triggers the nearest trigger first, then the older of equal triggers",
     {{limit("a", S, 101, 1), Open},
      {limit("a", S, 102, 1), Open},
      {limit("a", S, 103, 1), Open},
      {stop("x", B, 100.5, 1), Open},
      {stop("y", B, 100.2, 1), Open},
      {stop("z", B, 100.5, 1), Open},
      {limit("t", B, 101, 1), Filled, 1}},
     {{101, 1, 7, 1, B}, {102, 1, 5, 2, B}, {103, 1, 4, 3, B}},
     {},
     {},
     {{6, Cancelled, 0}}},
    {"a triggered stop's trades trigger further stops",
     {{limit("a", B, 100, 1), Open},
      {limit("a", B, 99, 1), Open},
      {limit("a", B, 98, 1), Open},
      {stop("s", S, 100, 1), Open},
      {stop("s", S, 99, 1), Open},
      {stop("s", S, 98, 1), Open},
      {market("c", S, 1), Filled, 1}},
     {{100, 1, 1, 7, S}, {99, 1, 2, 4, S}, {98, 1, 3, 5, S}},
     {},
     {},
     {{4, Filled, 1}, {5, Filled, 1}, {6, Cancelled, 0}}},
    {"a triggered stop-limit trades up to its limit and rests the rest",
     {{limit("a", S, 100, 1), Open},
      {limit("a", S, 101, 1), Open},
      {limit("a", S, 102, 1), Open},
      {limit("a", S, 103, 1), Open},
      {withStopPrice(stopLimit("b", B, 102, 3), 101), Open},
      {limit("c", B, 101, 2), Filled, 2}},
     {{100, 1, 6, 1, B}, {101, 1, 6, 2, B}, {102, 1, 5, 3, B}},
     {{{102, 2, 1}}, {{103, 1, 1}}},
     {},
     {{5, Partial, 1}}},
    {"a triggered FOK stop-limit that cannot fill leaves the book alone",
     {{limit("a", S, 100, 1), Open},
      {limit("a", S, 101, 1), Open},
      {stopLimit("b", B, 100, 2, TimeInForce::Fok), Open},
      {limit("c", B, 100, 1), Filled, 1}},
     {{100, 1, 4, 1, B}},
     {{}, {{101, 1, 1}}},
     {},
     {{3, Cancelled, 0}}},
    {"the placing order may trade with the stops it triggered, and answers as it ends",
     {{limit("m", S, 100, 1), Open}, {stop("s", S, 100, 1), Open}, {limit("c", B, 100, 2), Filled, 2}},
     {{100, 1, 3, 1, B}, {100, 1, 3, 2, S}},
     {},
     {},
     {{2, Filled, 1}}},
    {"a stop cancelled before its trigger never runs",
     {{limit("a", S, 100, 1), Open},
      {limit("a", S, 101, 1), Open},
      {stop("b", B, 100, 1), Open},
      cancelOf(3, "x", Rejected),
      cancelOf(3, "b", Cancelled),
      cancelOf(3, "b", Rejected),
      {limit("c", B, 100, 1), Filled, 1}},
     {{100, 1, 4, 1, B}},
     {{}, {{101, 1, 1}}},
     {},
     {{3, Cancelled, 0}}},
    {"another market's trades trigger nothing",
     {{limit("a", S, 100, 1), Open},
      {stop("b", B, 100, 1), Open},
      {eth(limit("a", S, 100, 1)), Open},
      {eth(limit("c", B, 100, 1)), Filled, 1}},
     {{100, 1, 4, 3, B}},
     {{}, {{100, 1, 1}}},
     {2},
     {}},
};

class StopScenario : public ::testing::TestWithParam<Scenario> {};

// Each scenario gets its own engine, so ids start at 1 as the table expects and no last trade is
// left over from another case.
TEST_P(StopScenario, FillsBookAndOrders) {
  const Scenario& scenario = GetParam();
  Engine engine(kMarkets, fixedClock());
  Tape tape;
  // Attached before the first step, because the replayed book starts empty and a missed delta
  // would leave it wrong for good.
  engine.setEventSink(&tape);
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    if (step.cancelId != 0) {
      CancelResult result = engine.cancel(step.cancelId, step.request.userId);
      EXPECT_EQ(result.ok, step.status == Cancelled) << "step " << i << ": " << result.message;
      continue;
    }
    PlaceResult result = engine.place(step.request);
    EXPECT_EQ(result.status, step.status) << "step " << i << ": " << result.message;
    // In the case where c bids for 2 against one unit, the first unit fills from m, the rest rests
    // and the sell stop it triggered fills that too. The answer is therefore 2, not the 1 of the
    // first match.
    EXPECT_EQ(result.filled, step.filled) << "step " << i;
    EXPECT_EQ(result.remaining, step.request.size - step.filled) << "step " << i;
  }
  EXPECT_EQ(tape.fills, scenario.fills);
  EXPECT_EQ(sides(engine), scenario.book);
  // The same expectation through the deltas: a level changed without a delta passes the check
  // above and fails this one.
  EXPECT_EQ(tape.replayed.sides(), scenario.book);

  std::vector<uint64_t> waiting;
  // The comparison relies on the listing being in id order, as the expected ids are written in
  // ascending order.
  for (const OrderInfo& o : engine.orders({})) {
    if (o.awaitingTrigger) waiting.push_back(o.id);
  }
  EXPECT_EQ(waiting, scenario.waiting);
  std::vector<Final> finals;
  for (const Final& f : scenario.finals) {
    auto o = engine.order(f.id);
    // Asserted, because the next line reads the order through the result.
    ASSERT_TRUE(o.ok()) << f.id;
    finals.push_back({f.id, o->status, o->filled});
  }
  EXPECT_EQ(finals, scenario.finals);
}

// GoogleTest takes only letters, digits and underscores in these names, so the descriptions go
// through testName.
INSTANTIATE_TEST_SUITE_P(Engine, StopScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return testName(info.param.name); });

// A waiting stop answers Open, is listed with its type and trigger, and
// changes no level; once triggered it is an order of the book like any.
TEST(StopOrders, WaitingStopsAreListedButNotInTheBook) {
  Engine engine(kMarkets, fixedClock());
  Tape tape;
  engine.setEventSink(&tape);
  ASSERT_EQ(engine.place(limit("m", S, 100, 1)).status, Open);  // 1
  // Taken after order 1, so that the two stops are the only events counted below.
  Stats before = engine.stats();

  PlaceResult waits = engine.place(stop("b", B, 100, 2));  // 2
  EXPECT_EQ(waits.orderId, 2u);
  EXPECT_EQ(waits.status, Open);
  EXPECT_EQ(waits.message, "stop order waiting for its trigger");
  EXPECT_EQ(waits.filled, 0);
  EXPECT_EQ(waits.remaining, 2);
  EXPECT_TRUE(waits.trades.empty());
  OrderRequest stopLimitAt = stopLimit("b", S, 95, 1);
  // Differs from the limit of 95 so that a mix-up of the two prices would show in the listing.
  stopLimitAt.stopPrice = 96;
  ASSERT_EQ(engine.place(stopLimitAt).status, Open);  // 3
  // Each waiting stop takes a sequence number although it sends no delta.
  EXPECT_EQ(engine.stats().sequence, before.sequence + 2);
  EXPECT_EQ(tape.lastSequence, 1u);  // no delta since the first order
  EXPECT_EQ(sides(engine), (BookSides{{}, {{100, 1, 1}}}));

  std::vector<OrderInfo> open = engine.orders(filterBy("b", "", std::nullopt, true));
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].type, OrderType::Stop);
  EXPECT_EQ(open[0].status, Open);
  // A plain stop has no limit, so its trigger is shown as the price as well.
  EXPECT_EQ(open[0].price, 100);
  EXPECT_EQ(open[0].stopPrice, 100);
  EXPECT_EQ(open[0].remaining, 2);
  EXPECT_TRUE(open[0].awaitingTrigger);
  EXPECT_EQ(open[1].type, OrderType::StopLimit);
  EXPECT_EQ(open[1].price, 95);  // the limit
  EXPECT_EQ(open[1].stopPrice, 96);
  EXPECT_TRUE(open[1].awaitingTrigger);
  EXPECT_EQ(engine.orders(filterBy("b", "", Open)).size(), 2u);

  // A market buy at 100 triggers the buy stop, which takes the one unit
  // left and drops the rest like any market order.
  ASSERT_EQ(engine.place(limit("m", S, 100, 1)).status, Open);  // 4
  // Orders 1 and 4 offer one unit each at 100. This buy takes order 1, and that trade triggers
  // stop 2, which wants 2 units but finds only order 4.
  ASSERT_EQ(engine.place(market("c", B, 1)).status, Filled);    // 5
  auto triggered = engine.order(2);
  ASSERT_TRUE(triggered.ok());
  EXPECT_FALSE(triggered->awaitingTrigger);
  // Cancelled although it traded: the status tells that a remainder was dropped, and filled tells
  // how much was not.
  EXPECT_EQ(triggered->status, Cancelled);
  EXPECT_EQ(triggered->filled, 1);
  EXPECT_EQ(triggered->type, OrderType::Stop);
  // The sell stop-limit is still waiting, since 100 is above its trigger of 96.
  EXPECT_EQ(engine.orders(filterBy("b", "", std::nullopt, true)).size(), 1u);
  // Stop 2 bought one unit for b, while m sold one to c and one to b, hence -2.
  EXPECT_EQ(engine.positions("b").at(0).size, 1);
  EXPECT_EQ(engine.positions("m").at(0).size, -2);
  EXPECT_EQ(engine.stats().trades, 2u);
  EXPECT_EQ(engine.stats().orders, 5u);  // a triggered stop is no new order
}

// One setting of the three caps and the order tried against it. A case tightens one cap and sets
// the other two to kMany, so a refusal can come from one cap only.
struct CapCase {
  const char* name;
  size_t perUser;
  size_t inAll;
  size_t users;
  OrderRequest probe;
  OrderStatus status;   // when accepted
  const char* refusal;  // nullptr: accepted
};

// The numbers in these texts must match the caps that the tests set, since the whole message is
// compared.
const char* const kPerUser = "too many open orders: at most 2 per user; cancel some first";
const char* const kInAll = "too many open orders: at most 3 per node; cancel some first";
const char* const kUsers = "too many users with open orders: at most 3 per node; try again later";
// Far above the four orders a case can hold at most, so a cap of this size never takes effect.
constexpr size_t kMany = 100;

// Each case starts from three open orders of three users: a bids 90, b
// bids 91 (half filled, so the last trade is 91) and c's sell stop at 80.
const CapCase kCaps[] = {
    {"per user: a waiting stop holds a slot", 1, kMany, kMany, stop("c", B, 120, 1), Rejected,
     "too many open orders: at most 1 per user; cancel some first"},
    {"per user: a market order is never refused", 1, kMany, kMany, market("a", S, 0.5), Filled, nullptr},
    {"in all: a limit", kMany, 3, kMany, limit("d", B, 89, 1), Rejected, kInAll},
    {"in all: a DAY limit", kMany, 3, kMany, limit("a", B, 89, 1, TimeInForce::Day), Rejected, kInAll},
    {"in all: a waiting stop", kMany, 3, kMany, stop("d", B, 120, 1), Rejected, kInAll},
    {"in all: a stop-limit that triggers at once could rest", kMany, 3, kMany, stopLimit("d", S, 95, 1), Rejected,
     kInAll},
    {"in all: a market order is never refused", kMany, 3, kMany, market("d", S, 1), Filled, nullptr},
    {"in all: an IOC is never refused", kMany, 3, kMany, limit("d", S, 89, 2, TimeInForce::Ioc), Cancelled, nullptr},
    {"in all: a FOK is never refused", kMany, 3, kMany, limit("d", S, 90, 1.5, TimeInForce::Fok), Filled, nullptr},
    {"in all: a stop that runs at once is a market order", kMany, 3, kMany, stop("d", S, 95, 1), Filled, nullptr},
    {"users: a new user's limit", kMany, kMany, 3, limit("d", B, 89, 1), Rejected, kUsers},
    {"users: a new user's stop", kMany, kMany, 3, stop("d", B, 120, 1), Rejected, kUsers},
    {"users: a user that holds orders may add", kMany, kMany, 3, limit("c", B, 89, 1), Open, nullptr},
    {"users: a new user's market order", kMany, kMany, 3, market("d", S, 0.5), Filled, nullptr},
    {"users: a new user's IOC", kMany, kMany, 3, limit("d", B, 200, 1, TimeInForce::Ioc), Cancelled, nullptr},
    {"users: a new user's FOK", kMany, kMany, 3, limit("d", S, 91, 0.5, TimeInForce::Fok), Filled, nullptr},
};

class OpenOrderCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(OpenOrderCap, RefusesOnlyWhatWouldOpen) {
  const CapCase& c = GetParam();
  EngineOptions options = fixedClock();
  options.maxOpenOrdersPerUser = c.perUser;
  options.maxRestingOrders = c.inAll;
  options.maxRestingUsers = c.users;
  Engine engine(kMarkets, options);
  ASSERT_EQ(engine.place(limit("a", B, 90, 1)).status, Open);
  ASSERT_EQ(engine.place(limit("b", B, 91, 1)).status, Open);
  // Leaves b with 0.5 at 91 and sets the last trade to 91. That decides the probes: a sell stop at
  // 95 runs at once, while a buy stop at 120 waits. The bids now hold 0.5 + 1 = 1.5, so a FOK sell
  // of 1.5 at 90 fills and an IOC sell of 2 at 89 ends as Cancelled.
  ASSERT_EQ(engine.place(market("m", S, 0.5)).status, Filled);
  // The last trade of 91 is above 80, so this stop waits and becomes the third open order.
  ASSERT_EQ(engine.place(stop("c", S, 80, 1)).status, Open);

  PlaceResult result = engine.place(c.probe);
  if (c.refusal != nullptr) {
    EXPECT_EQ(result.status, Rejected);
    EXPECT_EQ(result.message, c.refusal);
    // A refused order gets no id; accepted ones start at 1.
    EXPECT_EQ(result.orderId, 0u);
  } else {
    EXPECT_EQ(result.status, c.status) << result.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, OpenOrderCap, ::testing::ValuesIn(kCaps),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return testName(info.param.name); });

// A waiting stop holds its user's slot: refused at the per-user cap.
TEST(StopOrders, WaitingStopsCountAgainstTheUsersCap) {
  EngineOptions options = fixedClock();
  options.maxOpenOrdersPerUser = 2;
  Engine engine(kMarkets, options);
  // Nothing has traded yet, so stops wait whatever their trigger, and these two fill the cap.
  ASSERT_EQ(engine.place(stop("c", S, 80, 1)).status, Open);
  ASSERT_EQ(engine.place(stopLimit("c", B, 120, 1)).status, Open);
  EXPECT_EQ(engine.place(stop("c", B, 130, 1)).message, kPerUser);
  EXPECT_EQ(engine.place(limit("c", B, 50, 1)).message, kPerUser);
  // Frees the slot of a stop that never triggered; the same bid refused above is then accepted.
  ASSERT_TRUE(engine.cancel(1, "c").ok);
  EXPECT_EQ(engine.place(limit("c", B, 50, 1)).status, Open);
}

// The slot of a stop frees when it runs as a market order; a stop-limit
// that rests once triggered keeps its slot, even on a full node.
TEST(StopOrders, TriggeredStopsKeepOrFreeTheirSlot) {
  EngineOptions options = fixedClock();
  options.maxRestingOrders = 3;
  Engine engine(kMarkets, options);
  ASSERT_EQ(engine.place(limit("m", S, 100, 2)).status, Open);                         // 1
  // Triggered at 100 but limited to 99, it cannot reach the ask at 100 and has to rest.
  ASSERT_EQ(engine.place(withStopPrice(stopLimit("a", B, 99, 1), 100)).status, Open);  // 2
  ASSERT_EQ(engine.place(stop("b", B, 100, 1)).status, Open);                          // 3
  // Orders 1, 2 and 3 fill the cap, two of them only as waiting stops.
  EXPECT_EQ(engine.place(limit("d", B, 10, 1)).message, kInAll);
  // Trades at 100 trigger 2 (rests at 99) and 3 (takes m's last unit).
  ASSERT_EQ(engine.place(market("c", B, 1)).status, Filled);  // 4
  // Order 2 rested while order 1 still had a unit left and order 3 still waited, so the node was
  // full: a triggered stop uses the slot it already holds and is not checked against the cap
  // again.
  EXPECT_EQ(sides(engine), (BookSides{{{99, 1, 1}}, {}}));
  EXPECT_EQ(engine.order(2)->status, Open);
  EXPECT_FALSE(engine.order(2)->awaitingTrigger);
  EXPECT_EQ(engine.order(3)->status, Filled);
  ASSERT_EQ(engine.place(limit("d", B, 10, 1)).status, Open);  // 5: 2 and 5 are open
  ASSERT_EQ(engine.place(limit("e", B, 11, 1)).status, Open);  // 6
  EXPECT_EQ(engine.place(limit("d", B, 12, 1)).message, "too many open orders: at most 3 per node; cancel some first");
}

// Finished orders leave the store in whole chunks; a waiting stop among
// them stays, and still triggers.
TEST(StopOrders, WaitingStopsOutliveTheFinishedOrdersAroundThem) {
  EngineOptions options = fixedClock();
  // No finished order is kept for its own sake, so whatever survives the sweep does so because it
  // is still open.
  options.finishedOrderHistory = 0;
  Engine engine(kMarkets, options);
  ASSERT_EQ(engine.place(stop("s", B, 100, 1)).status, Open);  // 1
  // With no ask in the book each buy ends at once and prints no trade, so the stop is left
  // waiting. There are enough of them for the store to drop the chunk that held order 2.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(engine.place(market("x", B, 1)).status, Cancelled);
  EXPECT_FALSE(engine.order(2).ok());  // swept
  ASSERT_TRUE(engine.order(1).ok());
  EXPECT_TRUE(engine.order(1)->awaitingTrigger);

  // Two units: t takes the first, and the stop it triggers takes the second and empties the book.
  ASSERT_EQ(engine.place(limit("m", S, 100, 2)).status, Open);
  ASSERT_EQ(engine.place(market("t", B, 1)).status, Filled);
  EXPECT_EQ(engine.positions("s").at(0).size, 1);
  EXPECT_EQ(sides(engine), BookSides{});
}

}  // namespace
}  // namespace node::engine
