#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tests/support/ws_client.h"

namespace bench {

// One synchronous WebSocket connection on the calling thread: the plainest
// way to talk to the node, and so the floor the client is measured against.
// Only for a peer that sends nothing unasked (no subscriptions).
using WsConn = testsupport::WsClient;

// Connects to HOST:PORT, upgrades on "/" and reads the greeting, which
// must be of type "connected". Reads wait for ever.
base::Result<std::unique_ptr<WsConn>> openWs(const std::string& hostPort);

// Parses an answer with nlohmann::json: it must carry request_id
// requestId and no error; gives data.order_id (0 when absent).
base::Result<uint64_t> checkAnswer(std::string_view answer, std::string_view requestId);

// Splits "HOST:PORT" at its last colon.
bool splitHostPort(const std::string& hostPort, std::string& host, std::string& port);

}  // namespace bench
