/*
 * Checks the limits on what an order may carry and what the engine does at those limits. A table
 * of invalid requests is placed against a small two-sided book, and each must be refused with its
 * exact message and leave no trace. Further tests feed the accepted extremes: prices and sizes on
 * the 1e-8 step, conversion between doubles and whole units, the largest notional, and totals too
 * large for a signed 64-bit count. The last ones cover the cap on one user's open orders and the
 * answers to cancels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "node/engine/engine.h"
#include "node/engine/quantity.h"
#include "tests/engine/engine_test_util.h"

namespace node::engine {
namespace {

using namespace testing_util;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An order and the exact text of its refusal. Where a request breaks several rules, the text also
// fixes which check comes first.
struct Invalid {
  const char* name;
  OrderRequest request;
  const char* message;
};

// Edits a copy, so kBuy stays as it is for the next row. The plain function pointer accepts only
// lambdas without captures.
OrderRequest with(OrderRequest r, void (*edit)(OrderRequest&)) {
  edit(r);
  return r;
}

// Valid as it stands and between the bid at 98 and the ask at 100 that the test sets up, so a
// refusal comes from the edit alone. It must be defined ahead of the table, which copies it during
// initialization.
const OrderRequest kBuy = limit("a", Side::Buy, 99, 1);

// The rows fix the order of checks. A price of minus infinity is reported as not finite rather
// than as not positive, and 1e-9 as off the step rather than as zero, though it is less than one
// step. NaN is refused even on a market order, which needs no price. A bid at 101 is valid on its
// own and refused as post-only because the book offers at 100. The largest price is 1e10 and the
// largest size 1e9.
const Invalid kInvalid[] = {
    {"empty symbol", with(kBuy, [](OrderRequest& r) { r.symbol = ""; }), "symbol is empty"},
    {"unknown market", with(kBuy, [](OrderRequest& r) { r.symbol = "DOGE-USD"; }),
     "unknown market \"DOGE-USD\" (markets: BTC-USD ETH-USD)"},
    {"zero size", with(kBuy, [](OrderRequest& r) { r.size = 0; }), "size must be greater than 0"},
    {"negative size", with(kBuy, [](OrderRequest& r) { r.size = -1; }), "size must be greater than 0"},
    {"NaN size", with(kBuy, [](OrderRequest& r) { r.size = kNaN; }), "size must be a finite number"},
    {"infinite size", with(kBuy, [](OrderRequest& r) { r.size = kInf; }), "size must be a finite number"},
    {"huge size", with(kBuy, [](OrderRequest& r) { r.size = 2e9; }), "size must be at most 1000000000"},
    {"size below the step", with(kBuy, [](OrderRequest& r) { r.size = 1e-9; }),
     "size must be a multiple of 0.00000001"},
    {"size off the step", with(kBuy, [](OrderRequest& r) { r.size = 1.000000001; }),
     "size must be a multiple of 0.00000001"},
    {"zero limit price", with(kBuy, [](OrderRequest& r) { r.price = 0; }),
     "price must be greater than 0 for a limit order"},
    {"negative limit price", with(kBuy, [](OrderRequest& r) { r.price = -5; }),
     "price must be greater than 0 for a limit order"},
    {"limit price above the bound", with(kBuy, [](OrderRequest& r) { r.price = 1.0000000001e10; }),
     "price must be at most 10000000000"},
    {"limit price of 1e308", with(kBuy, [](OrderRequest& r) { r.price = 1e308; }), "price must be at most 10000000000"},
    {"limit price off the step", with(kBuy, [](OrderRequest& r) { r.price = 99.000000001; }),
     "price must be a multiple of 0.00000001"},
    {"limit price below the step", with(kBuy, [](OrderRequest& r) { r.price = 1e-9; }),
     "price must be a multiple of 0.00000001"},
    {"large limit price half a unit off the step", with(kBuy, [](OrderRequest& r) { r.price = 9999999.999999995; }),
     "price must be a multiple of 0.00000001"},
    {"NaN price", with(kBuy, [](OrderRequest& r) { r.price = kNaN; }), "price must be a finite number"},
    {"infinite price", with(kBuy, [](OrderRequest& r) { r.price = -kInf; }), "price must be a finite number"},
    {"NaN price on a market order", with(market("a", Side::Buy, 1), [](OrderRequest& r) { r.price = kNaN; }),
     "price must be a finite number"},
    {"stop without a price", with(stop("a", Side::Buy, 0, 1), [](OrderRequest&) {}),
     "stop price must be greater than 0"},
    {"negative stop price", with(stop("a", Side::Buy, 101, 1), [](OrderRequest& r) { r.stopPrice = -1; }),
     "stop price must be greater than 0"},
    {"NaN stop price", with(stop("a", Side::Buy, 101, 1), [](OrderRequest& r) { r.stopPrice = kNaN; }),
     "stop price must be a finite number"},
    {"stop price above the bound", with(stop("a", Side::Sell, 2e10, 1), [](OrderRequest&) {}),
     "stop price must be at most 10000000000"},
    {"stop price off the step", with(stopLimit("a", Side::Buy, 101.000000001, 1), [](OrderRequest&) {}),
     "stop price must be a multiple of 0.00000001"},
    {"stop-limit price off the step",
     with(stopLimit("a", Side::Buy, 101, 1), [](OrderRequest& r) { r.limitPrice = 101.000000001; }),
     "limit price must be a multiple of 0.00000001"},
    {"stop-limit with a negative limit price",
     with(stopLimit("a", Side::Buy, 101, 1), [](OrderRequest& r) { r.limitPrice = -3; }),
     "limit price must be greater than 0"},
    {"post-only stop", with(stopLimit("a", Side::Buy, 101, 1), [](OrderRequest& r) { r.postOnly = true; }),
     "a stop order cannot be post-only"},
    {"reduce-only stop without a position",
     with(stop("a", Side::Sell, 90, 1), [](OrderRequest& r) { r.reduceOnly = true; }),
     "reduce-only order would increase the position"},
    {"iceberg", with(kBuy, [](OrderRequest& r) { r.type = OrderType::Iceberg; }),
     "order type ICEBERG is not supported"},
    {"peg", with(kBuy, [](OrderRequest& r) { r.type = OrderType::Peg; }), "order type PEG is not supported"},
    {"type number outside the list", with(kBuy, [](OrderRequest& r) { r.type = static_cast<OrderType>(9); }),
     "unknown order type 9"},
    {"side number outside the list", with(kBuy, [](OrderRequest& r) { r.side = static_cast<Side>(-1); }),
     "unknown order side -1"},
    {"time in force outside the list", with(kBuy, [](OrderRequest& r) { r.tif = static_cast<TimeInForce>(4); }),
     "unknown time in force 4"},
    {"post-only market", with(market("a", Side::Buy, 1), [](OrderRequest& r) { r.postOnly = true; }),
     "a market order cannot be post-only"},
    {"post-only IOC",
     with(kBuy,
          [](OrderRequest& r) {
            // Neither setting is wrong alone; only the pair is refused.
            r.postOnly = true;
            r.tif = TimeInForce::Ioc;
          }),
     "a post-only order cannot be IOC"},
    {"post-only crossing", with(limit("a", Side::Buy, 101, 1), [](OrderRequest& r) { r.postOnly = true; }),
     "post-only order would cross the book"},
    {"reduce-only without a position", with(kBuy, [](OrderRequest& r) { r.reduceOnly = true; }),
     "reduce-only order would increase the position"},
};

class InvalidOrder : public ::testing::TestWithParam<Invalid> {};

TEST_P(InvalidOrder, IsRejectedAndChangesNothing) {
  Engine engine(kMarkets, fixedClock());
  // Orders on both sides, so that a buy or a sell let through by mistake would change the book,
  // the counts or the positions.
  ASSERT_EQ(engine.place(limit("m", Side::Sell, 100, 2)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(limit("m", Side::Buy, 98, 2)).status, OrderStatus::Open);
  BookSides before = sides(engine);
  Stats statsBefore = engine.stats();

  PlaceResult result = engine.place(GetParam().request);
  EXPECT_EQ(result.status, OrderStatus::Rejected);
  EXPECT_EQ(result.message, GetParam().message);
  EXPECT_EQ(result.orderId, 0u);
  EXPECT_TRUE(result.trades.empty());

  EXPECT_EQ(sides(engine), before);
  Stats statsAfter = engine.stats();
  // A refusal takes neither a sequence number nor a place in the order count, so valid orders
  // after it are numbered as if it had never come.
  EXPECT_EQ(statsAfter.sequence, statsBefore.sequence);
  EXPECT_EQ(statsAfter.orders, statsBefore.orders);
  EXPECT_EQ(engine.orders({}).size(), 2u);
  EXPECT_TRUE(engine.positions("a").empty());
}

INSTANTIATE_TEST_SUITE_P(Engine, InvalidOrder, ::testing::ValuesIn(kInvalid),
                         [](const ::testing::TestParamInfo<Invalid>& info) { return testName(info.param.name); });

TEST(Validation, SizesOnTheStepAreAccepted) {
  Engine engine(kMarkets, fixedClock());
  // 0.30000000000000004 is what 0.1 + 0.2 gives in doubles; it counts as 0.3, not as off the step.
  // The ends of the list are one step and the upper bound, and both are allowed.
  for (double size : {1e-8, 0.1, 0.30000000000000004, 123456.12345678, 1e9}) {
    PlaceResult result = engine.place(limit("a", Side::Buy, 1, size));
    EXPECT_EQ(result.status, OrderStatus::Open) << size << ": " << result.message;
  }
}

// Prices on the step go out as the doubles they came in as, in the order,
// the level and the trade, over the whole range (where a double holds
// less than 1e-8, any double is on the step).
TEST(Validation, PricesOnTheStepComeBackAsGiven) {
  for (double price : {1e-8, 0.3, 0.1 + 0.2, 99.99999999, 123.45678901, 33554431.99999999, 67108864.00000001,
                       97624013.67509798, 871203269.85678887, 9876543210.12345678, 1e10}) {
    // A new engine for each price, so the trade and the level below can only come from this pair
    // of orders.
    Engine engine(kMarkets, fixedClock());
    PlaceResult maker = engine.place(limit("a", Side::Sell, price, 2));
    ASSERT_EQ(maker.status, OrderStatus::Open) << price << ": " << maker.message;
    // 0.1 + 0.2 is the one input that is not the double nearest to its decimal. It goes in as
    // 0.30000000000000004, is stored as 30000000 units and comes out as 0.3.
    EXPECT_EQ(engine.order(maker.orderId)->price, price == 0.1 + 0.2 ? 0.3 : price);
    PlaceResult taker = engine.place(limit("b", Side::Buy, price, 1));
    ASSERT_EQ(taker.trades.size(), 1u) << price;
    EXPECT_EQ(taker.trades[0].price, price == 0.1 + 0.2 ? 0.3 : price);
    // The maker sold 1 of 2, so its level remains with size 1 and one order.
    EXPECT_EQ(sides(engine).asks, (std::vector<Level>{{price == 0.1 + 0.2 ? 0.3 : price, 1, 1}}));
  }
}

// The double of any decimal with at most 8 places, of every magnitude up to
// the price bound, converts to its units and back to the same double.
TEST(Validation, DecimalsOfEightPlacesRoundTripThroughUnits) {
  // The seed is fixed, so a failure comes back with the same numbers on the next run.
  std::mt19937_64 random(11);
  int64_t top = 1;
  // One range for each power of ten. A single draw up to the top would hardly ever give a small
  // number, as nine in ten values have the full number of digits. The last range ends at 10^18
  // units, which is the price bound of 10^10.
  for (int digits = 1; digits <= 18; ++digits) {
    top *= 10;
    std::uniform_int_distribution<int64_t> pick(1, top);
    for (int i = 0; i < 2000; ++i) {
      int64_t units = pick(random);
      char text[48];
      // The fraction is padded to eight digits: 123 units become 0.00000123, where without the
      // padding they would read as 0.123.
      std::snprintf(text, sizeof text, "%lld.%08lld", static_cast<long long>(units / 100'000'000),
                    static_cast<long long>(units % 100'000'000));
      double value = std::strtod(text, nullptr);
      int64_t back = 0;
      // The result may be a neighbouring unit for large values; what has to hold for all of them
      // is that it leads back to the same double.
      ASSERT_EQ(toUnits(value, Engine::kMaxPrice, back), QtyError::None) << text;
      ASSERT_EQ(toPrice(back), value) << text;
      // Below 2^26 a double tells every unit apart.
      if (value < 67108864) {
        ASSERT_EQ(back, units) << text;
      }
    }
  }
}

// The largest price and size cross, and every number that comes out of it
// stays finite: the notional is 1e19, far from what a double can carry.
TEST(Validation, OrdersAtTheBoundsKeepEveryNumberFinite) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("maker", Side::Sell, Engine::kMaxPrice, Engine::kMaxSize)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(market("taker", Side::Buy, Engine::kMaxSize)).status, OrderStatus::Filled);
  // The second trade prints at the smallest price after the first printed at the largest, so the
  // two prices are as far apart as the range allows.
  ASSERT_EQ(engine.place(limit("maker", Side::Buy, 1e-8, Engine::kMaxSize)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(limit("taker", Side::Sell, 1e-8, 1e-8)).status, OrderStatus::Filled);
  for (const char* user : {"maker", "taker"}) {
    std::vector<PositionInfo> positions = engine.positions(user);
    ASSERT_EQ(positions.size(), 1u) << user;
    const PositionInfo& p = positions[0];
    // An overflow to infinity or a NaN from a later subtraction would spread through these values,
    // so each is tested by itself.
    for (double x : {p.size, p.entryPrice, p.markPrice, p.pnl, p.margin, p.realisedPnl}) {
      EXPECT_TRUE(std::isfinite(x)) << user;
    }
    Balance b = engine.balance(user, "USD");
    for (double x : {b.available, b.locked, b.total}) EXPECT_TRUE(std::isfinite(x)) << user;
  }
  EXPECT_EQ(engine.positions("taker")[0].size, Engine::kMaxSize - 1e-8);
  EXPECT_EQ(sides(engine).bids, (std::vector<Level>{{1e-8, Engine::kMaxSize - 1e-8, 1}}));
}

// Totals of many largest orders pass 2^63 units (at 93 of them): one level,
// a fill-or-kill's look at it and a position keep counting exactly across
// that point, and a book delta reports the total as it is.
TEST(Validation, TotalsBeyondSixtyFourBitsStayExact) {
  Engine engine(kMarkets, fixedClock());
  struct Deltas : EventSink {
    void onTrade(const Trade&) override {}
    void onBookDelta(const BookDelta& delta) override {
      // Deltas that carry no ask are skipped, so last keeps the newest state of the one ask level.
      if (!delta.asks.empty()) last = delta.asks.back();
    }
    Level last;
  } deltas;
  engine.setEventSink(&deltas);
  // One order is 10^9 * 10^8 = 10^17 units. The limit of 2^63 is about 9.22 * 10^18, so 92 orders
  // stay below it, the 93rd passes it and 100 come to 10^19.
  constexpr int kOrders = 100;
  for (int i = 1; i <= kOrders; ++i) {
    ASSERT_EQ(engine.place(limit("maker", Side::Sell, 1, Engine::kMaxSize)).status, OrderStatus::Open);
    // Multiples of 10^9 up to 10^11 are exact in a double, so comparing for equality is sound.
    const Level expected{1, i * Engine::kMaxSize, i};
    ASSERT_EQ(sides(engine).asks, std::vector<Level>{expected}) << i;
    ASSERT_EQ(deltas.last, expected) << i;
  }
  // Fill-or-kill sees the whole level however large it is.
  ASSERT_EQ(engine.place(limit("taker", Side::Buy, 1, Engine::kMaxSize, TimeInForce::Fok)).status, OrderStatus::Filled);
  // Starts at 2 because the fill-or-kill has taken the first order.
  for (int i = 2; i <= kOrders; ++i) {
    ASSERT_EQ(engine.place(market("taker", Side::Buy, Engine::kMaxSize)).status, OrderStatus::Filled) << i;
  }
  EXPECT_EQ(sides(engine), BookSides{});
  // The positions pass 2^63 units too, one upwards and the other downwards.
  for (const auto& [user, size] :
       {std::pair{"taker", kOrders * Engine::kMaxSize}, {"maker", -kOrders * Engine::kMaxSize}}) {
    std::vector<PositionInfo> positions = engine.positions(user);
    ASSERT_EQ(positions.size(), 1u) << user;
    EXPECT_EQ(positions[0].size, size) << user;
    // All trades were at 1, so the average entry must be exactly 1 and the profit exactly 0, with
    // no rounding left over from 100 additions.
    EXPECT_EQ(positions[0].entryPrice, 1) << user;
    EXPECT_EQ(positions[0].pnl, 0) << user;
  }
  // The sink goes out of scope before the engine does, so the engine's pointer to it is cleared
  // first.
  engine.setEventSink(nullptr);
}

// Only orders that could rest count against the cap, and a slot frees
// when an order leaves the book by a fill or a cancel.
TEST(Validation, OpenOrdersOfOneUserAreCapped) {
  EngineOptions options = fixedClock();
  options.maxOpenOrdersPerUser = 3;
  Engine engine(kMarkets, options);
  for (double price : {90, 91, 92}) ASSERT_EQ(engine.place(limit("a", Side::Buy, price, 1)).status, OrderStatus::Open);
  const char* refusal = "too many open orders: at most 3 per user; cancel some first";
  PlaceResult over = engine.place(limit("a", Side::Buy, 93, 1));
  EXPECT_EQ(over.status, OrderStatus::Rejected);
  EXPECT_EQ(over.message, refusal);
  // A DAY order can rest like a plain limit, so it needs a slot as well.
  OrderRequest day = limit("a", Side::Sell, 95, 1);
  day.tif = TimeInForce::Day;
  EXPECT_EQ(engine.place(day).message, refusal);
  // Finds no bid at 95 and ends at once. It is let through at a full cap because it can never
  // rest.
  EXPECT_EQ(engine.place(limit("a", Side::Sell, 95, 1, TimeInForce::Ioc)).status, OrderStatus::Cancelled);
  // The buyer is the same user: the sale fills a's own best bid.
  EXPECT_EQ(engine.place(market("a", Side::Sell, 1)).status, OrderStatus::Filled);  // takes 92: a slot frees
  EXPECT_EQ(engine.place(limit("b", Side::Buy, 80, 1)).status, OrderStatus::Open);  // others are not affected
  EXPECT_EQ(engine.place(limit("a", Side::Buy, 93, 1)).status, OrderStatus::Open);
  EXPECT_EQ(engine.place(limit("a", Side::Buy, 94, 1)).message, refusal);
  // Order 1 is the bid at 90, the first one placed.
  ASSERT_TRUE(engine.cancel(1, "a").ok);
  EXPECT_EQ(engine.place(limit("a", Side::Buy, 94, 1)).status, OrderStatus::Open);
}

struct Refusal {
  const char* name;
  uint64_t orderId;
  const char* user;
  const char* message;
};

// The four orders bring about the states a cancel can meet: filled, resting, and ended by the
// engine, here a market buy that found no ask.
TEST(Cancel, RefusalsAndSuccess) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("a", Side::Sell, 100, 1)).status, OrderStatus::Open);   // 1: filled below
  ASSERT_EQ(engine.place(limit("b", Side::Buy, 100, 1)).status, OrderStatus::Filled);  // 2
  ASSERT_EQ(engine.place(limit("a", Side::Buy, 90, 1)).status, OrderStatus::Open);     // 3: resting
  ASSERT_EQ(engine.place(market("a", Side::Buy, 1)).status, OrderStatus::Cancelled);   // 4

  const Refusal refusals[] = {
      {"unknown", 99, "a", "order 99 not found"},
      {"another user's", 3, "b", "order 3 belongs to another user"},
      {"filled", 1, "a", "order 1 is already filled"},
      {"cancelled by the engine", 4, "a", "order 4 is already cancelled"},
  };
  for (const Refusal& r : refusals) {
    Stats before = engine.stats();
    CancelResult result = engine.cancel(r.orderId, r.user);
    EXPECT_FALSE(result.ok) << r.name;
    EXPECT_EQ(result.message, r.message) << r.name;
    // A refused cancel is no event and takes no sequence number.
    EXPECT_EQ(engine.stats().sequence, before.sequence) << r.name;
  }
  // The attempt by user b must have left order 3 resting with its full size.
  EXPECT_EQ(sides(engine).bids, (std::vector<Level>{{90, 1, 1}}));

  CancelResult ok = engine.cancel(3, "a");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.message, "order 3 cancelled");
  EXPECT_EQ(sides(engine), BookSides{});
  EXPECT_EQ(engine.order(3)->status, OrderStatus::Cancelled);

  // A second cancel of the same order is refused, so a repeated request can be told from the one
  // that took effect.
  CancelResult again = engine.cancel(3, "a");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.message, "order 3 is already cancelled");
}

TEST(Cancel, PartlyFilledOrderKeepsItsFill) {
  Engine engine(kMarkets, fixedClock());
  ASSERT_EQ(engine.place(limit("a", Side::Sell, 100, 3)).status, OrderStatus::Open);
  ASSERT_EQ(engine.place(limit("b", Side::Buy, 100, 1)).status, OrderStatus::Filled);
  ASSERT_TRUE(engine.cancel(1, "a").ok);
  auto order = engine.order(1);
  ASSERT_TRUE(order.ok());
  // The cancel decides the status even though one unit traded. The remaining 2 units stay on
  // record as the part that never filled instead of dropping to 0.
  EXPECT_EQ(order->status, OrderStatus::Cancelled);
  EXPECT_EQ(order->filled, 1);
  EXPECT_EQ(order->remaining, 2);
  EXPECT_EQ(sides(engine), BookSides{});
}

}  // namespace
}  // namespace node::engine
