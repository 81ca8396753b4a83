// Which failed dials a newcomer is given a hint for, from the texts the
// transports really give.
#include "client/cli/dial_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The hint depends on the wording, not on the status code: three rows with code = Unavailable that
// differ in the rest get three different hints, and a fourth gets none. A refused connection is
// recognised both as the WebSocket side's "connection refused" and as gRPC's "Connection refused".
TEST(DialHint, KnownFailuresAndNothingElse) {
  struct Case {
    std::string error;
    // Empty means that no hint is expected, as for errors that are no dial failure at all.
    std::string hint;
  };
  const std::string otherProtocolWs = "that port does not speak WebSocket; is it the node's gRPC port?";
  const std::string otherProtocolGrpc = "that port does not speak gRPC; is it the node's WebSocket port?";
  const std::string noNode = "is the node running? `scripts/demo` starts one";
  const Case cases[] = {
      {"dial failed: bad version", otherProtocolWs},
      {"dial failed: tls: stream truncated", "the node does not speak TLS; try ws://"},
      {"grpc GetOrders failed: rpc error: code = Unavailable desc = DNS resolution failed for "
       "http://127.0.0.1:9090: C-ares status is not ARES_SUCCESS qtype=A name=http://127.0.0.1:9090 is_balancer=0: "
       "Domain name not found",
       "give host:port, without a scheme"},
      {"rpc error: code = Unavailable desc = DNS resolution failed for grpc://node:9090: x",
       "give host:port, without a scheme"},
      // A host that does not resolve is no scheme written by mistake.
      {"rpc error: code = Unavailable desc = DNS resolution failed for nosuch.invalid:9090: Domain name not found "
       "http://example",
       ""},
      {"grpc GetOrders failed: rpc error: code = Unavailable desc = failed to connect to all addresses; last error: "
       "UNAVAILABLE: ipv4:127.0.0.1:8081: Socket closed",
       otherProtocolGrpc},
      {"dial failed: dial tcp 127.0.0.1:8081: connection refused", noNode},
      {"grpc Ping failed: rpc error: code = Unavailable desc = failed to connect to all addresses; last error: "
       "UNKNOWN: "
       "ipv4:127.0.0.1:9090: Failed to connect to remote host: Connection refused",
       noNode},
      {"dial failed: lookup nonexistent.invalid: name or service not known", ""},
      {"dial failed: malformed ws or wss URL", ""},
      {"dial failed: websocket: bad handshake", ""},
      {"connection timeout", ""},
      {"place order failed: insufficient balance", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The rows share one loop, so the trace is what names the error text when a comparison fails.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(client::cli::dialHint(c.error), c.hint);
  }
}

}  // namespace
