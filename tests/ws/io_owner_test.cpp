#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/mutex.h"
#include "client/ws/io_owner.h"
#include "client/ws/session.h"
#include "tests/fixtures/ws_fixture.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using client::ws::detail::IoOwner;
using Holder = IoOwner::Holder;

// Polls a state that another thread moves on; false after 5 s.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// An io_context run as a connection runs it: by its own I/O thread while
// nobody else holds it.
class Connection {
 public:
  explicit Connection(std::chrono::steady_clock::duration grace)
      : owner(
            [this] {
              interrupts.fetch_add(1);
              asio::post(ioc, [] {});
            },
            grace),
        thread_([this] {
          while (owner.ioTake()) {
            while (owner.ioKeep()) {
              if (ioc.run_one() == 0) break;
            }
            owner.ioRelease();
          }
        }) {}
  ~Connection() {
    owner.stop();
    thread_.join();
  }

  // The thread that runs a job posted now; the caller runs the I/O while
  // it holds it, the I/O thread otherwise.
  std::thread::id runner(const IoOwner::Lease* held) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    asio::post(ioc, [&ran] { ran.set_value(std::this_thread::get_id()); });
    if (held) {
      while (id.wait_for(0s) != std::future_status::ready) ioc.run_one();
    } else if (id.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "nobody ran the job";
      return {};
    }
    return id.get();
  }

  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(ioc)};
  std::atomic<int> interrupts{0};
  IoOwner owner;

 private:
  std::thread thread_;
};

TEST(WsIoOwner, TheIoMovesFromTheIoThreadToARequesterAndBack) {
  Connection connection(0ms);
  ASSERT_TRUE(eventually([&] { return connection.owner.holder() == Holder::IoThread; }));
  const auto ioThread = connection.runner(nullptr);
  EXPECT_NE(ioThread, std::this_thread::get_id());
  {
    auto held = connection.owner.acquire();
    EXPECT_EQ(connection.owner.holder(), Holder::Requester);
    EXPECT_EQ(connection.interrupts.load(), 1);
    EXPECT_EQ(connection.runner(&held), std::this_thread::get_id());
  }
  ASSERT_TRUE(eventually([&] { return connection.owner.holder() == Holder::IoThread; }));
  EXPECT_EQ(connection.runner(nullptr), ioThread);
}

// Requests that come back within the grace find the I/O free: the I/O
// thread is neither woken nor asked to hand over.
TEST(WsIoOwner, BackToBackRequestersPassTheIoOnWithoutTheIoThread) {
  Connection connection(1h);
  { auto first = connection.owner.acquire(); }
  const int before = connection.interrupts.load();
  for (int i = 0; i < 1000; ++i) {
    auto held = connection.owner.acquire();
    ASSERT_EQ(connection.runner(&held), std::this_thread::get_id());
  }
  EXPECT_EQ(connection.interrupts.load(), before);
  EXPECT_EQ(connection.owner.holder(), Holder::Nobody);
}

// Two threads that want the I/O at once take turns; the I/O thread takes
// it only when both are done.
TEST(WsIoOwner, RequestersTakeTurnsAndTheLaterWaitsForTheEarlier) {
  Connection connection(0ms);
  std::mutex mu;
  std::condition_variable cv;
  bool otherHolds = false;
  std::optional<IoOwner::Lease> held(connection.owner.acquire());
  std::thread other([&] {
    auto mine = connection.owner.acquire();
    std::lock_guard lock(mu);
    otherHolds = true;
    cv.notify_all();
  });
  // The other thread cannot get in while this one holds.
  {
    std::unique_lock lock(mu);
    EXPECT_FALSE(cv.wait_for(lock, 50ms, [&] { return otherHolds; }));
  }
  EXPECT_EQ(connection.owner.holder(), Holder::Requester);
  held.reset();
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return otherHolds; }));
  }
  other.join();
  EXPECT_TRUE(eventually([&] { return connection.owner.holder() == Holder::IoThread; }));
}

// A connection's events, on whichever thread runs its I/O.
class Sink final : public client::ws::detail::SessionSink {
 public:
  // pauseAt: the message after which reading pauses (as on a full
  // queue), 0 for none.
  explicit Sink(int pauseAt = 0) : pauseAt_(pauseAt) {}
  Next onMessage(std::string_view) override {
    base::MutexLock lock(mu_);
    ++messages_;
    cv_.notify_all();
    return messages_ == pauseAt_ ? Next::Pause : Next::Read;
  }
  void onReadEnd(const client::ws::detail::ReadEnd&) override {
    base::MutexLock lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void onWritten(std::string&&) override {}

  bool waitMessages(int n) {
    base::MutexLock lock(mu_);
    return cv_.wait_for(lock, 5s, [&]() VO_REQUIRES(mu_) { return messages_ >= n; });
  }
  bool waitEnded() {
    base::MutexLock lock(mu_);
    return cv_.wait_for(lock, 5s, [&]() VO_REQUIRES(mu_) { return ended_; });
  }
  bool ended() {
    base::MutexLock lock(mu_);
    return ended_;
  }
  int messages() {
    base::MutexLock lock(mu_);
    return messages_;
  }

 private:
  const int pauseAt_;
  base::Mutex mu_;
  std::condition_variable_any cv_;
  int messages_ VO_GUARDED_BY(mu_) = 0;
  bool ended_ VO_GUARDED_BY(mu_) = false;
};

std::unique_ptr<client::ws::detail::Session> dialSession(const wsfixture::Server& server) {
  auto url = client::ws::detail::parseUrl(server.url());
  EXPECT_TRUE(url.ok());
  if (!url.ok()) return nullptr;
  auto session = client::ws::detail::dial(*url, std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(session.ok()) << session.error().message;
  return session.ok() ? std::move(session.value()) : nullptr;
}

// The closing thread waits for the holder, which runs the close on its
// own turn: the read under way ends, and the holder then lets go.
TEST(WsIoOwner, CloseWhileARequesterHoldsTheIoEndsItsRead) {
  wsfixture::Server server;
  Sink sink;
  auto session = dialSession(server);
  ASSERT_TRUE(session);
  session->start(sink);
  ASSERT_TRUE(sink.waitMessages(1));
  std::promise<base::Status> closed;
  auto closeDone = closed.get_future();
  std::thread closer;
  {
    auto held = session->acquire();
    closer = std::thread([&] { closed.set_value(session->close()); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // onReadEnd comes from this thread's own runOne.
    while (!sink.ended() && std::chrono::steady_clock::now() < deadline) held.runOne(deadline);
    EXPECT_TRUE(sink.ended());
    EXPECT_EQ(closeDone.wait_for(0s), std::future_status::timeout) << "close went ahead of the holder";
  }
  closer.join();
  const base::Status closeStatus = closeDone.get();
  EXPECT_TRUE(closeStatus.ok()) << closeStatus.error().message;
}

// With reading paused (the queue was full) nothing is pending on the
// socket; close still runs at once, and reading resumed later ends (after
// what the stream had already taken in, if anything).
TEST(WsIoOwner, CloseWhileReadingIsPausedReturnsAndTheResumedReadEnds) {
  wsfixture::Server server;
  Sink sink(1);
  auto session = dialSession(server);
  ASSERT_TRUE(session);
  session->start(sink);
  server.act({wsfixture::Action::send(R"({"type":"x"})", 3)});
  ASSERT_TRUE(sink.waitMessages(1));
  const base::Status first = session->close();
  EXPECT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(sink.messages(), 1);
  const base::Status again = session->close();
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("use of closed network connection"), std::string::npos);
  session->resumeRead();
  EXPECT_TRUE(sink.waitEnded());
}

}  // namespace
