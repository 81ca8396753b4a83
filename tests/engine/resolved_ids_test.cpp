#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/engine/engine.h"
#include "tests/engine/engine_test_util.h"

namespace node::engine {
namespace {

using namespace testing_util;

// What a caller sees of a placement or a cancel, as one line per answer and
// one per trade, names included.
std::string describe(const PlaceResult& r) {
  std::string text = std::to_string(r.orderId) + " " + orderStatusName(r.status) + " " + r.message.str() + " " +
                     std::to_string(r.filled) + "/" + std::to_string(r.remaining);
  for (const Trade& t : r.trades) {
    text += "\n  trade " + std::to_string(t.id) + " " + std::string(t.symbol) + " " + std::to_string(t.price) + "x" +
            std::to_string(t.size) + " " + sideName(t.takerSide) + " " + std::to_string(t.buyOrderId) + ":" +
            std::string(t.buyerId) + " " + std::to_string(t.sellOrderId) + ":" + std::string(t.sellerId);
  }
  return text;
}

std::string describe(const CancelResult& r) {
  return (r.ok ? "ok " : "refused ") + r.message.str();
}

struct Step {
  bool cancel;
  OrderRequest order;  // cancel: the user of order.userId cancels order.size as an id
};

// Makers on both markets, a taker sweeping more makers than an order keeps
// inline, stops, cancels by the owner, by another user and of filled orders.
std::vector<Step> script() {
  std::vector<Step> steps;
  const char* users[] = {"ann", "bob", "cy"};
  for (int i = 0; i < 6; ++i) steps.push_back({false, limit(users[i % 3], Side::Sell, 100 + i, 1)});
  OrderRequest eth = limit("bob", Side::Buy, 50, 2);
  eth.symbol = "ETH-USD";
  steps.push_back({false, eth});
  steps.push_back({false, stop("cy", Side::Buy, 104, 1)});
  steps.push_back({false, limit("dee", Side::Buy, 105, 7)});  // six makers, then rests, triggers the stop
  steps.push_back({false, market("ann", Side::Sell, 3)});
  steps.push_back({true, limit("bob", Side::Buy, 0, 7)});  // bob's ETH bid
  steps.push_back({true, limit("ann", Side::Buy, 0, 9)});  // dee's order: another user's
  steps.push_back({true, limit("ann", Side::Buy, 0, 1)});  // filled
  steps.push_back({true, limit("ann", Side::Buy, 0, 999)});
  return steps;
}

TEST(ResolvedIds, AnswerLikeNames) {
  Engine byName(kMarkets, fixedClock());
  Engine byId(kMarkets, fixedClock());
  for (const Step& step : script()) {
    const OrderRequest& r = step.order;
    Engine::UserId user = byId.internUser(r.userId);
    if (step.cancel) {
      auto id = static_cast<uint64_t>(r.size);
      EXPECT_EQ(describe(byId.cancel(id, user)), describe(byName.cancel(id, r.userId))) << id;
      continue;
    }
    std::optional<Engine::MarketId> market = byId.findMarket(r.symbol);
    ASSERT_TRUE(market);
    OrderRequest nameless = r;
    nameless.symbol.clear();
    nameless.userId.clear();
    std::string expected = describe(byName.place(r));
    EXPECT_EQ(describe(byId.place(nameless, *market, user)), expected);
  }
  EXPECT_EQ(sides(byId), sides(byName));
  EXPECT_EQ(sides(byId, "ETH-USD"), sides(byName, "ETH-USD"));
  EXPECT_EQ(byId.positions("dee").size(), 1u);
  EXPECT_EQ(byId.positions("dee")[0].size, byName.positions("dee")[0].size);
  EXPECT_EQ(byId.orders(filterBy("cy")).size(), byName.orders(filterBy("cy")).size());
}

TEST(ResolvedIds, IdsNeverGivenAreRefused) {
  Engine engine(kMarkets, fixedClock());
  Engine::UserId ann = engine.internUser("ann");
  EXPECT_EQ(engine.internUser("ann"), ann);
  EXPECT_FALSE(engine.findMarket("DOGE-USD"));
  OrderRequest r = limit("ann", Side::Buy, 100, 1);

  PlaceResult badMarket = engine.place(r, 7, ann);
  EXPECT_EQ(badMarket.status, OrderStatus::Rejected);
  EXPECT_EQ(badMarket.message, "unknown market \"BTC-USD\" (markets: BTC-USD ETH-USD)");
  PlaceResult badUser = engine.place(r, 0, ann + 5);
  EXPECT_EQ(badUser.status, OrderStatus::Rejected);
  EXPECT_EQ(badUser.orderId, 0u);
  EXPECT_EQ(engine.stats().sequence, 0u);

  PlaceResult placed = engine.place(r, 0, ann);
  ASSERT_EQ(placed.status, OrderStatus::Open);
  EXPECT_EQ(engine.cancel(placed.orderId, engine.internUser("bob")).message,
            "order " + std::to_string(placed.orderId) + " belongs to another user");
  EXPECT_TRUE(engine.cancel(placed.orderId, ann).ok);
}

// Trades view the engine's names: they stay right however many users come.
TEST(ResolvedIds, TradeNamesOutliveGrowth) {
  Engine engine(kMarkets, fixedClock());
  engine.place(limit("a-seller-with-a-long-name", Side::Sell, 100, 1));
  PlaceResult taken = engine.place(limit("b", Side::Buy, 100, 1));
  ASSERT_EQ(taken.trades.size(), 1u);
  for (int i = 0; i < 5000; ++i) engine.internUser("user" + std::to_string(i));
  EXPECT_EQ(taken.trades[0].sellerId, "a-seller-with-a-long-name");
  EXPECT_EQ(taken.trades[0].buyerId, "b");
  auto kept = engine.trades("BTC-USD", 0);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].sellerId, "a-seller-with-a-long-name");
  EXPECT_EQ((*kept)[0].symbol, "BTC-USD");
}

// Messages longer than an answer keeps inline come out whole.
TEST(ResolvedIds, LongMessagesWhole) {
  std::vector<std::string> markets;
  std::string list;
  for (int i = 0; i < 12; ++i) {
    markets.push_back("MARKET" + std::to_string(i) + "-USD");
    list += " " + markets.back();
  }
  Engine engine(markets, fixedClock());
  OrderRequest r = limit("ann", Side::Buy, 100, 1);
  r.symbol = "NOPE";
  EXPECT_EQ(engine.place(r).message, "unknown market \"NOPE\" (markets:" + list + ")");
  r.symbol = "MARKET11-USD";
  EXPECT_EQ(engine.place(r).status, OrderStatus::Open);  // found past the names compared one by one
}

// A sink that follows one market gets that market's deltas only, and every
// trade.
TEST(ResolvedIds, DeltasOnlyForFollowedMarkets) {
  struct EthOnly : EventSink {
    void onTrade(const Trade& t) override { trades.push_back(std::string(t.symbol)); }
    void onBookDelta(const BookDelta& d) override { deltas.push_back(d.symbol); }
    bool followsBook(std::string_view symbol) const override { return symbol == "ETH-USD"; }
    std::vector<std::string> trades, deltas;
  } sink;
  Engine engine(kMarkets, fixedClock());
  engine.setEventSink(&sink);
  OrderRequest eth = limit("ann", Side::Sell, 10, 1);
  eth.symbol = "ETH-USD";
  engine.place(eth);
  engine.place(limit("ann", Side::Sell, 100, 1));
  engine.place(limit("bob", Side::Buy, 100, 1));
  eth.side = Side::Buy;
  engine.place(eth);
  engine.setEventSink(nullptr);
  EXPECT_EQ(sink.deltas, (std::vector<std::string>{"ETH-USD", "ETH-USD"}));
  EXPECT_EQ(sink.trades, (std::vector<std::string>{"BTC-USD", "ETH-USD"}));
}

}  // namespace
}  // namespace node::engine
