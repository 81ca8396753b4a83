// One-shot commands over WebSocket against a scripted in-process node.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "ws_node.h"

namespace {

using e2e::runClient;
using Args = std::vector<std::string>;

class OneShotWs : public ::testing::Test {
 protected:
  Args withUrl(Args args) const {
    args.insert(args.begin(), {"-ws-url", server_.url()});
    return args;
  }
  // Messages after the greeting that the client sent.
  std::vector<std::string> sent() const { return server_.received(); }

  wsfixture::Server server_{{.handler = e2e::answerLikeANode}};
};

struct Expected {
  Args args;
  std::string out;
  std::string err;
  int status;
};

TEST_F(OneShotWs, ResultsRefusalsAndFailures) {
  const Expected cases[] = {
      {{"place_order", "BTC-USD", "buy", "limit", "1e3", "1_000", "ignored"}, e2e::kPlacedJson, "", 0},
      {{"cancel_order", "007"}, "{\"status\":\"cancelled\"}\n", "", 0},
      {{"cancel_order", "404"}, "", "Error: cancel order failed: order not found\n", 1},
      {{"get_orders"}, e2e::kOrdersJson, "", 0},
      {{"get_positions"}, "null\n", "", 0},
      {{"get_orderbook", "BTC-USD"},
       "{\n  \"type\": \"orderbook\",\n  \"data\": {\n    \"bids\": [\n      [\n        50000,\n        1.5\n      ]\n"
       "    ],\n    \"symbol\": \"BTC-USD\"\n  },\n  \"timestamp\": 7\n}\n",
       "",
       0},
      {{"place_order", "BTC-USD", "buy", "limit", "nan", "1"}, "", "Error: json: unsupported value: NaN\n", 1},
      {{"get_orders", "-v"}, e2e::kOrdersJson, "", 0},  // a flag after the command is its argument
      {{"ping"}, "", "Ping requires gRPC connection\n", 1},
      {{"info", "extra"}, "", "Info requires gRPC connection\n", 1},
  };
  for (const auto& c : cases) {
    const auto run = runClient(withUrl(c.args));
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_TRUE(run.exit.exited) << where;
    EXPECT_EQ(run.exit.status, c.status) << where;
    EXPECT_EQ(run.out, c.out) << where;
    EXPECT_EQ(run.err, c.err) << where;
  }
  // Each process numbers its requests from req-1; the numbers went out as parsed.
  const auto messages = sent();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "{\"order\":{\"symbol\":\"BTC-USD\",\"side\":\"buy\",\"type\":\"limit\",\"price\":1000,\"size\":1000},"
            "\"request_id\":\"req-1\",\"type\":\"place_order\"}\n");
  EXPECT_EQ(messages[1], "{\"orderID\":7,\"request_id\":\"req-1\",\"type\":\"cancel_order\"}\n");
}

TEST_F(OneShotWs, RefusedCommandLinesSendNothing) {
  const Expected cases[] = {
      {{"place_order", "BTC-USD", "buy", "limit", "50000"},
       "Usage: vo-roziro place_order <symbol> <side> <type> <price> <size>\n",
       "",
       1},
      {{"place_order", "BTC-USD", "buy", "limit", "abc", "zzz"}, "Invalid price or size\n", "", 1},
      {{"place_order", "BTC-USD", "buy", "limit", "1", "1e400"}, "Invalid price or size\n", "", 1},
      {{"cancel_order"}, "Usage: vo-roziro cancel_order <order_id>\n", "", 1},
      {{"get_orderbook"}, "Usage: vo-roziro get_orderbook <symbol>\n", "", 1},
      {{"GET_ORDERS"}, "Unknown command: GET_ORDERS\n", "", 1},
      {{"bogus", "x"}, "Unknown command: bogus\n", "", 1},
  };
  for (const auto& c : cases) {
    const auto run = runClient(withUrl(c.args));
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit.status, c.status) << where;
    EXPECT_EQ(run.out, c.out) << where;
    EXPECT_EQ(run.err, c.err) << where;
  }
  for (const char* id : {"-1", "+5", "1_000", "", "18446744073709551616"}) {
    const auto run = runClient(withUrl({"cancel_order", id}));
    EXPECT_EQ(run.exit.status, 1) << id;
    EXPECT_EQ(run.out, "Invalid order ID\n") << id;
    EXPECT_EQ(run.err, "") << id;
  }
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(OneShotWs, AFailedWriteToStandardOutputIsAFailure) {
  using Stdout = e2e::Launch::Stdout;
  using e2e::Launch;
  const struct {
    Args args;
    Launch launch;
    std::string err;
    int status;      // when it exits
    int termSignal;  // when a signal ends it
  } cases[] = {
      {{"get_orders"},
       Launch{.stdoutTo = Stdout::DevFull, .ignoreSigpipe = false},
       "Error: write stdout: no space left on device\n",
       1,
       0},
      {{"get_orders"},
       Launch{.stdoutTo = Stdout::ClosedPipe, .ignoreSigpipe = true},
       "Error: write stdout: broken pipe\n",
       1,
       0},
      {{"-i"},
       Launch{.stdoutTo = Stdout::DevFull, .ignoreSigpipe = false},
       "Error: write stdout: no space left on device\n",
       1,
       0},
      // SIGPIPE keeps its default effect.
      {{"get_orders"}, Launch{.stdoutTo = Stdout::ClosedPipe, .ignoreSigpipe = false}, "", -1, SIGPIPE},
  };
  for (const auto& c : cases) {
    const auto run = runClient(withUrl(c.args), "get_orders\n", std::chrono::seconds(20), c.launch);
    const std::string where = ::testing::PrintToString(c.args) + " " + c.err;
    EXPECT_EQ(run.exit.status, c.status) << where;
    EXPECT_EQ(run.exit.termSignal, c.termSignal) << where;
    EXPECT_EQ(run.err, c.err) << where;
  }
}

TEST(OneShotWsEdges, OrderBookWaitEndsOnCloseOrAfterFiveSeconds) {
  {
    // The node drops the connection right after the subscription.
    wsfixture::Server server(
        {.handler = [](const std::string&) { return wsfixture::Actions{wsfixture::Action::drop()}; }});
    const auto run = runClient({"-ws-url", server.url(), "get_orderbook", "BTC-USD"});
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out, "{\n  \"type\": \"\"\n}\n");
    EXPECT_EQ(run.err, "");
  }
  {
    wsfixture::Server server;  // answers nothing
    const auto run = runClient({"-ws-url", server.url(), "get_orderbook", "BTC-USD"});
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out, "Timeout waiting for orderbook\n");
    EXPECT_EQ(run.err, "");
    EXPECT_GE(run.took, std::chrono::milliseconds(4900));
  }
}

TEST(OneShotWsEdges, DeeplyNestedAnswerIsDecodedAndPrinted) {
  constexpr int kDepth = 5000;
  const std::string push =
      "{\"type\":\"orderbook\",\"data\":{\"x\":" + std::string(kDepth, '[') + "1" + std::string(kDepth, ']') + "}}";
  wsfixture::Server server(
      {.handler = [push](const std::string&) { return wsfixture::Actions{wsfixture::Action::send(push)}; }});
  auto indent = [](int level) { return std::string(static_cast<size_t>(level) * 2, ' '); };
  std::string want = "{\n  \"type\": \"orderbook\",\n  \"data\": {\n    \"x\": [\n";
  for (int i = 1; i < kDepth; ++i) want += indent(2 + i) + "[\n";
  want += indent(2 + kDepth) + "1\n";
  for (int i = kDepth - 1; i >= 0; --i) want += indent(2 + i) + "]\n";
  want += "  }\n}\n";
  const auto run = runClient({"-ws-url", server.url(), "get_orderbook", "BTC-USD"});
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == want) << run.out.substr(0, 200);
}

TEST(OneShotWsEdges, MessageOverTheLimitEndsTheReader) {
  // 100 MiB is the limit; one frame more is refused before it is all read.
  wsfixture::Server server({.handler = [](const std::string&) {
    return wsfixture::Actions{wsfixture::Action::stream(104857600 + (size_t{1} << 20))};
  }});
  const auto run = runClient({"-ws-url", server.url(), "get_orders"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "ws read error: websocket: message too big (over 104857600 bytes)\nError: connection closed\n");
}

TEST(OneShotWsEdges, DroppedConnectionFailsTheRequest) {
  wsfixture::Server server(
      {.handler = [](const std::string&) { return wsfixture::Actions{wsfixture::Action::drop()}; }});
  const auto run = runClient({"-ws-url", server.url(), "get_orders"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: connection closed\n");
}

}  // namespace
