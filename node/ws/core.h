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

#include "node/engine/engine_thread.h"
#include "node/ws/book_hub.h"
#include "node/ws/server.h"

namespace node::ws {

// A live connection as the server sees it, for shutdown.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void closeGoingAway() = 0;
};

// State shared by the server and its sessions; touched on the I/O thread
// only.
struct ServerCore {
  ServerCore(boost::asio::io_context& ioc, engine::EngineThread& engine, ServerOptions options,
             const NodeLimits& limits, std::vector<std::string> markets)
      : ioc(ioc),
        engine(engine),
        options(std::move(options)),
        limits(limits),
        markets(std::move(markets)),
        hub(ioc, engine) {}

  boost::asio::io_context& ioc;
  engine::EngineThread& engine;
  const ServerOptions options;
  const NodeLimits limits;
  const std::vector<std::string> markets;
  BookHub hub;
  std::unordered_set<Connection*> connections;
  bool stopping = false;
  std::function<void()> onLastConnectionGone;  // while stopping

  // Bytes queued for writing on every connection together; atomic only
  // so that another thread may read the figures.
  std::atomic<size_t> unwritten{0};
  std::atomic<size_t> unwrittenPeak{0};

  void addUnwritten(size_t bytes) {
    size_t now = unwritten.load(std::memory_order_relaxed) + bytes;
    unwritten.store(now, std::memory_order_relaxed);
    if (now > unwrittenPeak.load(std::memory_order_relaxed)) unwrittenPeak.store(now, std::memory_order_relaxed);
  }
  void removeUnwritten(size_t bytes) {
    unwritten.store(unwritten.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
  }
  // Past the node's budget, a connection that holds more than an even
  // share of it starts no request and gets no push: the biggest holders
  // are held back first, the well-behaved ones not at all. A push counts
  // with the bytes it would add, so that a connection holding nothing yet
  // cannot take a large snapshot past the budget.
  bool overBudget(size_t held, size_t adding = 0) const {
    const size_t budget = limits.unwrittenBudget;
    if (unwritten.load(std::memory_order_relaxed) + adding <= budget) return false;
    return held + adding > budget / std::max<size_t>(1, connections.size());
  }
};

// Takes over an accepted socket: handshake, greeting, requests.
void startSession(ServerCore& core, boost::asio::ip::tcp::socket socket);

}  // namespace node::ws
