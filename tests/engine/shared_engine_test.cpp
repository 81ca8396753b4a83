/*
 * Drives one SharedEngine from several threads and checks that callers and subscribers get what is
 * theirs. Work goes in through call, which hands a lambda the Engine and gives back what it
 * returns; changes come out through subscribed handlers, which run under the engine lock. Threads
 * are joined before their results are compared, so plain containers can be read without a race.
 * The tests cover results per caller, the order of deltas, unsubscribing from inside and outside a
 * handler, and a call that throws.
 */
#include "node/engine/shared_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "tests/engine/engine_test_util.h"

namespace node::engine {
namespace {

using namespace testing_util;

TEST(SharedEngine, ConcurrentCallersGetTheirOwnResults) {
  SharedEngine engine(kMarkets);
  constexpr int kThreads = 8;
  constexpr int kOrders = 300;
  std::vector<std::vector<PlaceResult>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string user = "user" + std::to_string(t);
      for (int i = 0; i < kOrders; ++i) {
        // Bids only, each thread at its own price: nothing crosses.
        OrderRequest r = limit(user, Side::Buy, 100 + t, 1 + i);
        // The outer vector has its full size before the first thread starts and each thread
        // touches only its own element, so no lock is needed here.
        results[t].push_back(engine.call([&](Engine& e) { return e.place(r); }));
      }
    });
  }
  for (auto& th : threads) th.join();

  // Indexed by order id: 8 * 300 orders are numbered 1 to 2400, so the vector needs 2401 slots.
  std::vector<bool> seen(kThreads * kOrders + 1, false);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), static_cast<size_t>(kOrders));
    for (int i = 0; i < kOrders; ++i) {
      const PlaceResult& r = results[t][i];
      ASSERT_EQ(r.status, OrderStatus::Open) << r.message;
      ASSERT_LT(r.orderId, seen.size());
      EXPECT_FALSE(seen[r.orderId]);
      seen[r.orderId] = true;
      auto o = engine.call([&](Engine& e) { return e.order(r.orderId); });
      ASSERT_TRUE(o.ok());
      // User and size together name one placement: thread 3's tenth order must belong to user3
      // with size 10, so a result handed to the wrong caller shows up here.
      EXPECT_EQ(o->userId, "user" + std::to_string(t));
      EXPECT_EQ(o->size, 1 + i);
    }
  }
  EXPECT_EQ(engine.call([](Engine& e) { return e.stats().orders; }), static_cast<uint64_t>(kThreads * kOrders));
}

// A subscriber that, like the servers, only enqueues.
struct Inbox {
  base::Mutex mutex;
  std::vector<BookDelta> deltas VO_GUARDED_BY(mutex);
  std::vector<Trade> trades VO_GUARDED_BY(mutex);
};

TEST(SharedEngine, BookSubscriberSeesSnapshotThenEveryDeltaInOrder) {
  SharedEngine engine(kMarkets);
  engine.call([](Engine& e) { return e.place(limit("seed", Side::Sell, 105, 1)); });
  Inbox inbox;
  // The ask at 105 is already resting, so the first delta must bring it as a snapshot.
  auto id = engine.subscribeBook("BTC-USD", [&](const BookDelta& d) {
    base::MutexLock lock(inbox.mutex);
    inbox.deltas.push_back(d);
  });
  ASSERT_TRUE(id.ok());

  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Both sides draw prices from 100 to 108, so orders cross and levels shrink and vanish as
        // well as grow.
        Side side = (i + t) % 2 == 0 ? Side::Buy : Side::Sell;
        OrderRequest r = limit("u" + std::to_string(t), side, 100 + (i * 7 + t) % 9, 1 + (i % 3));
        engine.call([&](Engine& e) { return e.place(r); });
      }
    });
  }
  for (auto& th : threads) th.join();
  // Read after the joins, so that no order falls between this book and the last delta.
  auto final = engine.call([](Engine& e) { return e.book("BTC-USD", 0); });
  ASSERT_TRUE(final.ok());
  engine.unsubscribe(*id);

  base::MutexLock lock(inbox.mutex);
  ASSERT_FALSE(inbox.deltas.empty());
  EXPECT_EQ(inbox.deltas[0].asks, (std::vector<Level>{{105, 1, 1}}));
  ReplayedBook replayed;
  for (size_t i = 0; i < inbox.deltas.size(); ++i) {
    if (i > 0) {
      // Greater, not one more: an event that changes no level takes a sequence number without
      // sending a delta.
      ASSERT_GT(inbox.deltas[i].sequence, inbox.deltas[i - 1].sequence);
    }
    replayed.apply(inbox.deltas[i]);
  }
  EXPECT_EQ(replayed.sides(), (BookSides{final->bids, final->asks}));
}

TEST(SharedEngine, TradeSubscribersBySymbolAndForAll) {
  SharedEngine engine(kMarkets);
  Inbox btc, all;
  auto onBtc = engine.subscribeTrades("BTC-USD", [&](const Trade& t) {
    base::MutexLock lock(btc.mutex);
    btc.trades.push_back(t);
  });
  auto onAll = engine.subscribeTrades("", [&](const Trade& t) {
    base::MutexLock lock(all.mutex);
    all.trades.push_back(t);
  });
  ASSERT_TRUE(onBtc.ok());
  ASSERT_TRUE(onAll.ok());
  auto trade = [&](const std::string& symbol, double price) {
    OrderRequest sell = limit("a", Side::Sell, price, 1);
    sell.symbol = symbol;
    OrderRequest buy = sell;
    buy.side = Side::Buy;
    buy.userId = "b";
    // Both orders go in under one call, and as they match in price and size they leave one trade
    // and an empty book.
    engine.call([&](Engine& e) {
      (void)e.place(sell);
      return e.place(buy);
    });
  };
  trade("BTC-USD", 100);
  trade("ETH-USD", 5);
  engine.unsubscribe(*onBtc);
  trade("BTC-USD", 101);

  base::MutexLock lockBtc(btc.mutex);
  base::MutexLock lockAll(all.mutex);
  ASSERT_EQ(btc.trades.size(), 1u);
  EXPECT_EQ(btc.trades[0].price, 100);
  ASSERT_EQ(all.trades.size(), 3u);
  EXPECT_EQ(all.trades[1].symbol, "ETH-USD");
  EXPECT_EQ(all.trades[2].price, 101);

  auto unknown = engine.subscribeTrades("NOPE", [](const Trade&) {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "unknown market \"NOPE\" (markets: BTC-USD ETH-USD)");
  EXPECT_FALSE(engine.subscribeBook("NOPE", [](const BookDelta&) {}).ok());
}

TEST(SharedEngine, HandlerMayUnsubscribeItselfAndCallTheEngine) {
  SharedEngine engine(kMarkets);
  // Still 0 while the snapshot is delivered, so the handler waits for its second call to
  // unsubscribe itself.
  uint64_t self = 0;
  int calls = 0;
  auto id = engine.subscribeBook("BTC-USD", [&](const BookDelta&) {
    ++calls;  // under the engine lock
    if (calls == 2) {
      auto stats = engine.call([](Engine& e) { return e.stats(); });  // runs inline
      EXPECT_EQ(stats.orders, 1u);
      engine.unsubscribe(self);
    }
  });
  ASSERT_TRUE(id.ok());
  self = *id;
  // The bid at 1 makes call 2, where one order is counted and the handler leaves; the bids at 2
  // and 3 no longer reach it.
  for (double p : {1.0, 2.0, 3.0}) engine.call([&](Engine& e) { return e.place(limit("a", Side::Buy, p, 1)); });
  EXPECT_EQ(engine.call([&](Engine&) { return calls; }), 2);  // snapshot, then one delta
}

// Another thread changes the book all along: once unsubscribe returns,
// the handler is not called again.
TEST(SharedEngine, NoHandlerCallOnceUnsubscribeReturns) {
  SharedEngine engine(kMarkets);
  std::atomic<bool> unsubscribed{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};
  auto id = engine.subscribeBook("BTC-USD", [&](const BookDelta&) {
    // The flag is set only after unsubscribe has returned, so a call that sees it came too late.
    if (unsubscribed.load()) ++late;
    ++calls;
  });
  ASSERT_TRUE(id.ok());
  std::atomic<bool> stop{false};
  std::thread trader([&] {
    for (int i = 0; !stop.load() && i < 1'000'000; ++i) {
      engine.call([&](Engine& e) { return e.place(limit("a", Side::Buy, 1 + i % 500, 1)); });
    }
  });
  // Waits for 50 calls, or for about a second at the least, so that deltas are flowing when the
  // handler is unsubscribed.
  for (int i = 0; i < 10'000 && calls.load() < 50; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  engine.unsubscribe(*id);
  unsubscribed.store(true);
  // The trader keeps placing through this pause, which gives a late call time to happen; stopping
  // it first would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.store(true);
  trader.join();
  EXPECT_GE(calls.load(), 2);
  EXPECT_EQ(late.load(), 0);
}

// A throwing call gives the lock up: another thread's call goes ahead.
TEST(SharedEngine, CallsRethrowAndLeaveTheLock) {
  SharedEngine engine(kMarkets);
  EXPECT_THROW(engine.call([](Engine&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  bool answered = false;
  // It has to be another thread: the lock lets its holder call again, so a call from here could
  // succeed with the lock still held.
  std::thread other([&] { answered = engine.call([](Engine& e) { return e.hasMarket("BTC-USD"); }); });
  other.join();
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace node::engine
