/*
 * Exercises the response queue and the client from several threads at once. The first test drives
 * a bare queue with one producer and three consumers; the others run a client against the fixture
 * server and mix concurrent sends, pongs written by the reader, and closes from either side. Waits
 * on the server or the queue put the threads into a known state before a check, so the results do
 * not hang on timing.
 */
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/ws/ws_test_support.h"

namespace {

using namespace wstest;
using client::ws::ResponseQueue;
using client::ws::WsMessage;
using wsfixture::Action;
using wsfixture::Actions;

// A push that finds the queue full returns false but keeps the message, and the room callback
// later reports that it went in. The producer therefore waits instead of pushing again, which
// would have nothing left to push.
TEST(WsQueueThreads, FullQueueHandsOverEverythingOnceAndCloseWakesAll) {
  ResponseQueue queue;
  constexpr int kItems = 2000;
  std::mutex mu;
  std::condition_variable room;
  int rooms = 0;  // room callbacks so far
  queue.setRoomCallback([&] {
    std::lock_guard lock(mu);
    ++rooms;
    room.notify_all();
  });
  std::thread producer([&] {
    for (int i = 1; i <= kItems; ++i) {
      int before = 0;
      {
        // The count is read before the push. Read afterwards, it could already include the
        // callback for this message, and the wait would then have no further callback to end it.
        std::lock_guard lock(mu);
        before = rooms;
      }
      WsMessage message;
      // The timestamp serves as a sequence number from 1 to 2000, which lets the checks below find
      // lost, repeated or reordered messages.
      message.timestamp = i;
      // A refused push holds the message; the callback, which may come
      // before the wait below, says it was queued after all.
      if (!queue.push(std::move(message))) {
        std::unique_lock lock(mu);
        room.wait(lock, [&] { return rooms > before; });
      }
      EXPECT_LE(queue.size(), ResponseQueue::kCapacity);
    }
  });
  std::vector<int64_t> seen[3];
  std::vector<std::thread> consumers;
  for (auto& mine : seen) {
    consumers.emplace_back([&queue, &mine] {
      WsMessage message;
      while (queue.popUntil(std::chrono::steady_clock::now() + 10s, message) == ResponseQueue::Pop::Message) {
        mine.push_back(message.timestamp);
      }
    });
  }
  producer.join();
  while (queue.size() > 0) std::this_thread::sleep_for(1ms);
  // Closed once the queue is drained, so that consumers blocked on the empty queue wake with
  // Closed instead of sitting out their ten seconds.
  queue.close();
  for (auto& consumer : consumers) consumer.join();

  std::set<int64_t> all;
  size_t total = 0;
  for (const auto& mine : seen) {
    // Each consumer sees its share in queue order.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(mine.begin(), mine.end());
    total += mine.size();
  }
  // The total shows that the right number was handed out, and the set size below shows that no
  // number came twice; together they rule out a loss hidden by a duplicate.
  EXPECT_EQ(total, static_cast<size_t>(kItems));
  EXPECT_EQ(all.size(), static_cast<size_t>(kItems));
}

TEST(WsClientThreads, ConcurrentSendsNumberEachRequestOnce) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::vector<std::string> ids[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto sent = client->send("ping", json::Object{{"n", i}});
        EXPECT_TRUE(sent.written.ok());
        ids[t].push_back(sent.requestId);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& mine : ids) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // Four threads with 50 sends each use 200 ids, so numbering without gaps runs from req-1 to
  // req-200.
  EXPECT_TRUE(all.count("req-1") && all.count("req-200"));
  ASSERT_TRUE(server.waitReceived(kThreads * kEach, 5s));
  std::set<std::string> onWire;
  for (const auto& text : server.received()) onWire.insert(wsfixture::requestIdOf(text));
  EXPECT_EQ(onWire, all);
}

// The reader answers pings while this thread sends requests, and both write to one connection.
// Frames that mixed would garble the texts or lose pongs.
TEST(WsClientThreads, PongsOfTheReaderDoNotBreakIntoRequests) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  constexpr int kPings = 50;
  constexpr int kRequests = 300;
  Actions pings;
  for (int i = 0; i < kPings; ++i) pings.push_back(Action::ping("p" + std::to_string(i)));
  server.act(pings);
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(client->Subscribe({}, "BTC-USD").ok());
  ASSERT_TRUE(server.waitReceived(kRequests, 5s));
  EXPECT_TRUE(server.waitPongs(kPings, 5s));
  const auto received = server.received();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(received[i], "{\"request_id\":\"req-" + std::to_string(i + 1) +
                               "\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}\n");
  }
}

TEST(WsClientThreads, WritesAfterTheNodeClosedFail) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  server.act({Action::close(1001)});
  WsMessage message;
  // Closed tells that the client has seen the node's close frame; a write before that point could
  // still succeed.
  ASSERT_EQ(client->Responses().popUntil(std::chrono::steady_clock::now() + 5s, message), ResponseQueue::Pop::Closed);
  auto written = client->Subscribe({}, "BTC-USD");
  ASSERT_FALSE(written.ok());
  // A failed write is reported as it is, without the "get orders failed" prefix that the node's
  // own errors get.
  EXPECT_EQ(client->GetOrders({}).error().message, written.error().message);
}

TEST(WsClientThreads, CloseFromOtherThreadsEndsARequestUnderWay) {
  wsfixture::Server server;  // never answers
  auto client = connect(server);
  ASSERT_TRUE(client);
  std::thread waiter([&] {
    auto orders = client->GetOrders({});
    ASSERT_FALSE(orders.ok());
    EXPECT_EQ(orders.error().message, "connection closed");
  });
  // Waits until the request has reached the server, so that the closers meet a GetOrders that is
  // under way rather than one not yet sent.
  ASSERT_TRUE(server.waitReceived(1, 5s));
  std::atomic<int> succeeded{0};
  std::vector<std::thread> closers;
  for (int i = 0; i < 3; ++i) {
    closers.emplace_back([&] {
      if (client->Close().ok()) ++succeeded;
    });
  }
  for (auto& closer : closers) closer.join();
  waiter.join();
  // Of the three racing Close calls one succeeds and the others return an error.
  EXPECT_EQ(succeeded.load(), 1);
}

}  // namespace
