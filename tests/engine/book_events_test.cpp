/*
 * Checks the events that the engine sends to an EventSink while orders are placed and cancelled.
 * The first test runs scripted steps and compares the text lines kept by a Recorder; the second
 * applies the deltas of 3000 random actions to a ReplayedBook and compares it with the engine's
 * own book. Events must have arrived by the time the causing call returns, and both tests set the
 * sink before the first order so that no change is missed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "node/engine/engine.h"
#include "tests/engine/engine_test_util.h"

namespace node::engine {
namespace {

using namespace testing_util;

// Keeps the events as text lines, in arrival order, so that the order of
// trades and deltas is checked too.
class Recorder : public EventSink {
 public:
  void onTrade(const Trade& t) override {
    events.push_back("trade " + std::to_string(t.id) + " " + num(t.price) + "x" + num(t.size));
  }
  void onBookDelta(const BookDelta& d) override {
    std::string line = "delta " + d.symbol + " #" + std::to_string(d.sequence) + " bids";
    for (const Level& l : d.bids) line += " " + num(l.price) + ":" + num(l.size) + "/" + std::to_string(l.count);
    line += " asks";
    for (const Level& l : d.asks) line += " " + num(l.price) + ":" + num(l.size) + "/" + std::to_string(l.count);
    events.push_back(line);
    sequences.push_back(d.sequence);
  }
  // Hands over the lines and leaves the list empty, so each step sees just its own events.
  std::vector<std::string> take() { return std::exchange(events, {}); }

  std::vector<std::string> events;
  std::vector<uint64_t> sequences;

 private:
  static std::string num(double v) {
    std::string text = std::to_string(v);
    // to_string gives six decimals. The point stops the trimming, so 100.000000 becomes 100. and
    // then 100, while 0.250000 becomes 0.25.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }
};

using Lines = std::vector<std::string>;

TEST(BookEvents, OneDeltaPerChangeWithTheNewTotals) {
  Engine engine(kMarkets, fixedClock());
  Recorder rec;
  engine.setEventSink(&rec);

  struct Step {
    const char* what;
    std::function<void()> act;
    Lines events;
  };
  OrderRequest ethSell = limit("m", Side::Sell, 7, 1);
  ethSell.symbol = "ETH-USD";
  // A delta carries a level's new total size and order count, not the change, and 0/0 means the
  // level is gone. The sell of 5 at 99 takes 1 + 2 + 1 and rests with 1, so a single delta covers
  // both sides after three trades. That order has id 4, which the cancel uses. Sequence numbers
  // are shared by the symbols and can skip, as from #6 to #8, so a gap alone does not mean a lost
  // delta.
  const Step steps[] = {
      {"rest a bid",
       [&] { (void)engine.place(limit("a", Side::Buy, 100, 1)); },
       {"delta BTC-USD #1 bids 100:1/1 asks"}},
      {"join the level",
       [&] { (void)engine.place(limit("b", Side::Buy, 100, 2)); },
       {"delta BTC-USD #2 bids 100:3/2 asks"}},
      {"rest a lower bid",
       [&] { (void)engine.place(limit("b", Side::Buy, 99, 1)); },
       {"delta BTC-USD #3 bids 99:1/1 asks"}},
      {"sell through both levels and rest",
       [&] { (void)engine.place(limit("c", Side::Sell, 99, 5)); },
       {"trade 1 100x1", "trade 2 100x2", "trade 3 99x1", "delta BTC-USD #4 bids 100:0/0 99:0/0 asks 99:1/1"}},
      {"partly take the ask",
       [&] { (void)engine.place(market("d", Side::Buy, 0.25)); },
       {"trade 4 99x0.25", "delta BTC-USD #5 bids asks 99:0.75/1"}},
      {"cancel removes the level", [&] { (void)engine.cancel(4, "c"); }, {"delta BTC-USD #6 bids asks 99:0/0"}},
      {"market order on the empty book: no delta", [&] { (void)engine.place(market("d", Side::Buy, 1)); }, {}},
      {"rejected order: no delta", [&] { (void)engine.place(limit("d", Side::Buy, -1, 1)); }, {}},
      {"refused cancel: no delta", [&] { (void)engine.cancel(4, "c"); }, {}},
      {"other symbol", [&] { (void)engine.place(ethSell); }, {"delta ETH-USD #8 bids asks 7:1/1"}},
      {"killed FOK: no delta",
       [&] {
         // Just 1 is on offer at 7, so an order for 2 that must fill whole or not at all trades
         // nothing.
         OrderRequest fok = limit("d", Side::Buy, 7, 2, TimeInForce::Fok);
         fok.symbol = "ETH-USD";
         (void)engine.place(fok);
       },
       {}},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(rec.take(), step.events) << step.what;
  }

  engine.setEventSink(nullptr);
  (void)engine.place(limit("a", Side::Buy, 1, 1));
  EXPECT_TRUE(rec.take().empty());
}

// Applying every delta to the first snapshot rebuilds the book exactly.
TEST(BookEvents, DeltasReplayToTheBook) {
  Engine engine(kMarkets, fixedClock());
  struct Replay : EventSink {
    ReplayedBook book;
    void onTrade(const Trade&) override {}
    void onBookDelta(const BookDelta& d) override { book.apply(d); }
  } replay;
  engine.setEventSink(&replay);

  // The fixed seed makes the draws repeatable. The unsigned multiplication wraps at 64 bits, and
  // the draw uses the upper bits; n must not be 0.
  uint64_t seed = 12345;
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int i = 0; i < 3000; ++i) {
    // On average six in ten actions are limit orders, one is a market order and three are cancels.
    // Buys and sells draw prices from the same range, 95 to 105, so many of them cross.
    uint64_t kind = next(10);
    if (kind < 6) {
      Side side = next(2) == 0 ? Side::Buy : Side::Sell;
      (void)engine.place(limit("u" + std::to_string(next(4)), side, 95 + static_cast<double>(next(11)),
                               static_cast<double>(1 + next(30)) / 10));
    } else if (kind < 7) {
      (void)engine.place(market("m", next(2) == 0 ? Side::Buy : Side::Sell, static_cast<double>(1 + next(30)) / 10));
    } else {
      // The range goes one past the order count, so the modulus is not 0 while there are no
      // orders, and an id without an order can come up.
      uint64_t id = 1 + next(engine.stats().orders + 1);
      auto o = engine.order(id);
      if (o.ok()) (void)engine.cancel(id, o->userId);
    }
  }
  BookSides expected = sides(engine);
  EXPECT_EQ(replay.book.sides(), expected);
  // Two empty books would be equal as well, so this makes the comparison count.
  EXPECT_FALSE(expected.bids.empty() && expected.asks.empty());
  // Matching leaves no crossed book, and every fill has two equal sides.
  if (!expected.bids.empty() && !expected.asks.empty()) {
    EXPECT_LT(expected.bids[0].price, expected.asks[0].price);
  }
  double net = 0;
  // The list must name each user that trades above, or one side of a trade would be missing from
  // the sum.
  for (const char* user : {"u0", "u1", "u2", "u3", "m"}) {
    for (const PositionInfo& p : engine.positions(user)) net += p.size;
  }
  EXPECT_NEAR(net, 0, 1e-9);
}

}  // namespace
}  // namespace node::engine
