#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bench {

// One synchronous WebSocket connection on the calling thread: the plainest
// way to talk to the node, and so the floor the client is measured against.
// Only for a peer that sends nothing unasked (no subscriptions).
class WsConn {
 public:
  // Connects to HOST:PORT, upgrades on "/" and reads the greeting, which
  // must be of type "connected".
  static base::Result<std::unique_ptr<WsConn>> open(const std::string& hostPort);
  ~WsConn();
  WsConn(const WsConn&) = delete;
  WsConn& operator=(const WsConn&) = delete;

  // Writes one text message and reads the next message.
  base::Result<std::string> roundTrip(std::string_view request);

 private:
  struct Impl;
  explicit WsConn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Parses an answer with nlohmann::json: it must carry request_id
// requestId and no error; gives data.order_id (0 when absent).
base::Result<uint64_t> checkAnswer(std::string_view answer, std::string_view requestId);

// Splits "HOST:PORT" at its last colon.
bool splitHostPort(const std::string& hostPort, std::string& host, std::string& port);

}  // namespace bench
