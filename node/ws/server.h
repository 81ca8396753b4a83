#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace engine {
class EngineThread;
}

namespace node::ws {

struct Credentials {
  std::string key;
  std::string secret;
};

struct ServerOptions {
  // Set: only this pair authenticates, and trading needs authentication.
  // Unset: any non-empty pair authenticates and the key names the user;
  // unauthenticated connections trade as "default".
  std::optional<Credentials> credentials;
  bool verbose = false;  // every request on standard error, secret masked

  // Bytes waiting to be written to one connection beyond which the next
  // order-book push closes it with 1008: a subscriber that does not read
  // must not grow the node's memory.
  size_t pushQueueLimit = 4 << 20;
  // Bytes waiting (answers and pushes) beyond which the connection's
  // requests are neither started nor read until the client has read.
  size_t pauseReadingAt = 1 << 20;
  // Requests of one connection handed to the engine and not yet answered;
  // reading pauses at this count. A get_orders, whose answer may be
  // large, runs alone.
  size_t maxInflight = 64;
  // Bytes waiting on all connections together beyond which those holding
  // more than an even share start no request and are closed by their next
  // push.
  size_t unwrittenBudget = 256 << 20;
  size_t maxMessageSize = 1 << 20;
  // How long a closing handshake may take before the socket is dropped.
  std::chrono::milliseconds closeGrace{2000};
};

// The WebSocket JSON protocol on one I/O thread of its own. Requests go to
// the engine through its EngineThread, which must outlive the server.
class WsServer {
 public:
  WsServer(engine::EngineThread& engine, ServerOptions options);
  ~WsServer();  // stops first when still running
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Binds host:port (port 0: a free one) and starts serving. Gives the
  // bound address as HOST:PORT.
  base::Result<std::string> start(const std::string& host, uint16_t port);
  uint16_t port() const;

  // Bytes queued for writing on all connections: now, and the most ever.
  size_t unwrittenBytes() const;
  size_t unwrittenPeak() const;

  // Stops accepting, closes every connection with 1001 and returns once
  // they are gone (at most closeGrace plus a little).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace node::ws
