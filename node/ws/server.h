#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "node/limits.h"

namespace node::engine {
class SharedEngine;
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
  // 0: the CPUs the process may use, at most 4.
  int ioThreads = 0;
};

// The WebSocket JSON protocol on I/O threads of its own, each connection
// on one of them. A request calls the engine inline, on its I/O thread,
// through the SharedEngine, which must outlive the server.
//
// The limits used:
// - pushQueueLimit: bytes waiting to be written to one connection beyond
//   which the next order-book push closes it with 1008: a subscriber that
//   does not read must not grow the node's memory;
// - pauseReadingAt: bytes waiting (answers and pushes) beyond which the
//   connection's requests are neither started nor read until the client
//   has read;
// - a connection's requests run one at a time, in order: the next is read
//   once the answer to the last one is written;
// - unwrittenBudget: bytes waiting on all connections together beyond
//   which those holding more than an even share start no request and are
//   closed by their next push (a first snapshot included);
// - maxMessageSize (inbound), handshakeTimeout, and closeGrace: how long
//   a closing handshake may take before the socket is dropped.
class WsServer {
 public:
  WsServer(engine::SharedEngine& engine, ServerOptions options, const NodeLimits& limits = {});
  ~WsServer();  // stops first when still running
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Binds host:port (port 0: a free one) and starts serving. Gives the
  // bound address as HOST:PORT.
  base::Result<std::string> start(const std::string& host, uint16_t port);
  uint16_t port() const;
  int ioThreads() const;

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
