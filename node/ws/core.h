#pragma once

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
             std::vector<std::string> markets)
      : ioc(ioc), engine(engine), options(std::move(options)), markets(std::move(markets)), hub(ioc, engine) {}

  boost::asio::io_context& ioc;
  engine::EngineThread& engine;
  const ServerOptions options;
  const std::vector<std::string> markets;
  BookHub hub;
  std::unordered_set<Connection*> connections;
  bool stopping = false;
  std::function<void()> onLastConnectionGone;  // while stopping
};

// Takes over an accepted socket: handshake, greeting, requests.
void startSession(ServerCore& core, boost::asio::ip::tcp::socket socket);

}  // namespace node::ws
