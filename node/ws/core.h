#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/mutex.h"
#include "node/engine/shared_engine.h"
#include "node/ws/book_hub.h"
#include "node/ws/request_handler.h"
#include "node/ws/server.h"

namespace node::ws {

// A live connection as the server sees it, for shutdown.
class Connection {
 public:
  virtual ~Connection() = default;
  // Any thread; never removes the connection inline.
  virtual void closeGoingAway() = 0;
};

// State shared by the server and its sessions, on every I/O thread.
struct ServerCore {
  ServerCore(engine::SharedEngine& engine, const ServerOptions& options, const NodeLimits& limits,
             std::vector<std::string> markets)
      : limits(limits), handler(engine, options, std::move(markets)), hub(engine) {}

  const NodeLimits limits;
  const RequestHandler handler;
  BookHub hub;

  // Registers a connection; false once the server is stopping.
  bool add(Connection* connection) {
    base::MutexLock lock(mutex_);
    connections_.insert(connection);
    count_.store(connections_.size(), std::memory_order_relaxed);
    return !stopping_;
  }
  void remove(Connection* connection) {
    std::function<void()> gone;
    {
      base::MutexLock lock(mutex_);
      connections_.erase(connection);
      count_.store(connections_.size(), std::memory_order_relaxed);
      if (stopping_ && connections_.empty()) gone = std::move(onLastConnectionGone_);
    }
    if (gone) gone();
  }
  // Closes every connection with 1001; `gone` runs once the last one has
  // gone (at once when there is none).
  void stop(std::function<void()> gone) {
    base::MutexLock lock(mutex_);
    stopping_ = true;
    if (connections_.empty()) {
      lock.unlock();
      return gone();
    }
    onLastConnectionGone_ = std::move(gone);
    for (Connection* connection : connections_) connection->closeGoingAway();
  }
  bool stopping() const {
    base::MutexLock lock(mutex_);
    return stopping_;
  }

  // Bytes queued for writing on every connection together.
  std::atomic<size_t> unwritten{0};
  std::atomic<size_t> unwrittenPeak{0};

  void addUnwritten(size_t bytes) {
    size_t now = unwritten.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    size_t peak = unwrittenPeak.load(std::memory_order_relaxed);
    while (now > peak && !unwrittenPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  void removeUnwritten(size_t bytes) { unwritten.fetch_sub(bytes, std::memory_order_relaxed); }
  // Past the node's budget, a connection that holds more than an even
  // share of it starts no request and gets no push: the biggest holders
  // are held back first, the well-behaved ones not at all. A push counts
  // with the bytes it would add, so that a connection holding nothing yet
  // cannot take a large snapshot past the budget.
  bool overBudget(size_t held, size_t adding = 0) const {
    const size_t budget = limits.unwrittenBudget;
    if (unwritten.load(std::memory_order_relaxed) + adding <= budget) return false;
    return held + adding > budget / std::max<size_t>(1, count_.load(std::memory_order_relaxed));
  }

 private:
  mutable base::Mutex mutex_;
  std::unordered_set<Connection*> connections_ VO_GUARDED_BY(mutex_);
  std::atomic<size_t> count_{0};
  bool stopping_ VO_GUARDED_BY(mutex_) = false;
  std::function<void()> onLastConnectionGone_ VO_GUARDED_BY(mutex_);  // while stopping
};

// One I/O thread's context, run by that thread alone: a connection's
// handlers all run on its thread, one at a time, with no strand, and what
// one completes runs next on the same thread rather than on another one
// woken for it (a context shared by threads wakes an idle one for each
// handler it queues). A new connection goes to the lane serving fewest.
struct IoLane {
  // Declared first, destroyed last: the context's destructor ends the
  // sessions still queued there, and each leaves the count.
  std::atomic<size_t> connections{0};
  boost::asio::io_context context{1};
};

// Takes over a socket accepted on lane's context: handshake, greeting,
// requests. The connection counts on lane while it lives.
void startSession(ServerCore& core, IoLane& lane, boost::asio::ip::tcp::socket socket);

}  // namespace node::ws
