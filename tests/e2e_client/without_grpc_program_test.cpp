// vo-roziro on its own, without vo-roziro-grpc anywhere it looks: the
// WebSocket side needs nothing of gRPC, and -protocol grpc fails clearly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "ws_node.h"

namespace {

using e2e::runClient;
using Args = std::vector<std::string>;

TEST(WithoutGrpcProgram, EveryWebSocketCommandWorks) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  struct Case {
    Args args;
    std::string out;
  };
  // The client prints its own layout, not the node's bytes: the node sends symbol before bids, and
  // the output has bids first. The scripted node knows no get_orderbook request; the text printed
  // is the envelope it pushes after a subscribe.
  const Case cases[] = {
      {{"place_order", "BTC-USD", "buy", "limit", "50000", "0.1"}, e2e::kPlacedJson},
      {{"cancel_order", "7"}, "{\"status\":\"cancelled\"}\n"},
      {{"get_orders"}, e2e::kOrdersJson},
      {{"get_positions"}, "null\n"},
      {{"-key", e2e::kGoodKey, "-secret", e2e::kSecret, "get_orderbook", "BTC-USD"},
       "{\n  \"type\": \"orderbook\",\n  \"data\": {\n    \"bids\": [\n      [\n        50000,\n        1.5\n      ]\n"
       "    ],\n    \"symbol\": \"BTC-USD\"\n  },\n  \"timestamp\": 7\n}\n"},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    // Put in front so that the command and its arguments stay together at the end.
    args.insert(args.begin(), {"-ws-url", server.url()});
    const auto run = runClient(args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit.status, 0) << where;
    EXPECT_EQ(run.out, c.out) << where;
    EXPECT_EQ(run.err, "") << where;
  }

  // Without a command the client runs the shell, here on four lines of input. The failed switch
  // leaves it on WebSocket, as the subscription right after it shows, and the prompt names the
  // transport from then on.
  const auto shell = runClient({"-ws-url", server.url()}, "switch grpc\nsubscribe BTC-USD\nping\nquit\n");
  EXPECT_EQ(shell.exit.status, 0);
  EXPECT_EQ(shell.err, "");
  EXPECT_EQ(shell.out, e2e::banner("ws") + "> Switch failed: grpc client not connected\n[ws]> Subscribed to BTC-USD\n" +
                           "[ws]> Ping requires gRPC connection\n[ws]> Goodbye\n");
}

TEST(WithoutGrpcProgram, GrpcFailsWithStatusOne) {
  // The get_orders line on standard input must have no effect: neither form may fall back to the
  // WebSocket side.
  for (const Args& args : {Args{"-protocol", "grpc", "ping"}, Args{"-protocol=grpc", "-i"}}) {
    const auto run = runClient(args, "get_orders\n");
    const std::string where = ::testing::PrintToString(args);
    EXPECT_TRUE(run.exit.exited) << where;
    EXPECT_EQ(run.exit.status, 1) << where;
    EXPECT_EQ(run.out, "") << where;
    // Just the start is compared, since the rest depends on where the program looked.
    EXPECT_EQ(run.err.rfind("gRPC connection failed: grpc dial failed: the gRPC transport is not installed: "
                            "no vo-roziro-grpc in ",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.back(), '\n');
  }
}

}  // namespace
