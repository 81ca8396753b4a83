// A shell session over WebSocket against a scripted in-process node.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "ws_node.h"

namespace {

const std::string kPrompt = "[ws]> ";

TEST(ShellWs, ScriptedSessionByteForByte) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  const std::string input =
      "help\n"
      "\n"
      "  GET_ORDERS  \n"
      "FOO\n"
      "switch grpc\n"
      "switch WS\n"
      "auth " +
      e2e::kGoodKey + " " + e2e::kSecret +
      "\n"
      "auth " +
      e2e::kGoodKey +
      " wrong\n"
      "place_order btc-usd BUY Limit 50000 0.1\n"
      "place_order a b c 1\n"
      "cancel_order 7\n"
      "cancel_order 404\n"
      "get_positions\n"
      "subscribe BTC-USD\n"
      "get_orderbook ETH-USD extra\n"
      "ping\n"
      "info\n"
      "Quit\n"
      "get_orders\n";
  const auto run = e2e::runClient({"-ws-url", server.url()}, input);
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, e2e::banner("ws") + "> " + e2e::kHelp + kPrompt + "> " + e2e::kOrdersJson + kPrompt +
                         "Unknown command: foo. Type 'help' for commands.\n" + kPrompt +
                         "Switch failed: grpc client not connected\n" + kPrompt + "Switched to ws\n" + kPrompt +
                         "Authenticated successfully\n" + kPrompt + "Auth failed: auth failed: invalid credentials\n" +
                         kPrompt + e2e::kPlacedJson + kPrompt +
                         "Usage: place_order <symbol> <side> <type> <price> <size>\n" + kPrompt + "Order cancelled\n" +
                         kPrompt + "Failed: cancel order failed: order not found\n" + kPrompt + "null\n" + kPrompt +
                         "Subscribed to BTC-USD\n" + kPrompt + "Subscribed to ETH-USD\n" + kPrompt +
                         "Ping requires gRPC connection\n" + kPrompt + "Info requires gRPC connection\n" + kPrompt +
                         "Goodbye\n");
  // The last subscribe has no answer: the client may be gone before the
  // server has read it.
  EXPECT_TRUE(server.waitReceived(9, std::chrono::seconds(5)));
  const auto messages = server.received();
  ASSERT_EQ(messages.size(), 9u);
  // Only the command word is lower-cased; the words go out as typed.
  EXPECT_EQ(messages[3],
            "{\"order\":{\"symbol\":\"btc-usd\",\"side\":\"BUY\",\"type\":\"Limit\",\"price\":50000,\"size\":0.1},"
            "\"request_id\":\"req-4\",\"type\":\"place_order\"}\n");
  EXPECT_EQ(wsfixture::typeOf(messages[8]), "subscribe");
}

TEST(ShellWs, UnencodableOrderSendsNothingAndTheSessionGoesOn) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  const auto run = e2e::runClient({"-ws-url", server.url()},
                                  "place_order BTC-USD buy limit nan 1\n"
                                  "place_order BTC-USD sel stop-limit 1 1\n"
                                  "get_orders\n");
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, e2e::banner("ws") + "> Failed: json: unsupported value: NaN\n" + kPrompt + e2e::kPlacedJson +
                         kPrompt + e2e::kOrdersJson + kPrompt);
  // The words go to the node as typed: over WebSocket the node decides.
  const std::vector<std::string> expected = {
      "{\"order\":{\"symbol\":\"BTC-USD\",\"side\":\"sel\",\"type\":\"stop-limit\",\"price\":1,\"size\":1},"
      "\"request_id\":\"req-2\",\"type\":\"place_order\"}\n",
      "{\"request_id\":\"req-3\",\"type\":\"get_orders\"}\n"};
  EXPECT_EQ(server.received(), expected);
}

TEST(ShellWs, SignalDuringAWaitingRequestEndsSilentlyWithStatus0) {
  wsfixture::Server server;  // answers nothing: every request waits
  size_t sent = 0;
  for (const bool shell : {false, true}) {
    for (int sig : {SIGINT, SIGTERM}) {
      for (int round = 0; round < 20; ++round) {
        const std::string where =
            std::string(shell ? "shell " : "one-shot ") + std::to_string(sig) + " #" + std::to_string(round);
        e2e::ChildProcess child(shell ? std::vector<std::string>{"-ws-url", server.url()}
                                      : std::vector<std::string>{"-ws-url", server.url(), "get_orders"});
        if (shell) child.writeInput("get_orders\n");
        // The request is out, so start-up is over.
        ASSERT_TRUE(server.waitReceived(++sent, std::chrono::seconds(10))) << where;
        child.signal(sig);
        const auto exit = child.finish(std::chrono::seconds(10), false);
        EXPECT_TRUE(exit.exited) << where;
        EXPECT_EQ(exit.status, 0) << where;
        EXPECT_EQ(child.out(), shell ? e2e::banner("ws") + "> " : "") << where;
        EXPECT_EQ(child.err(), "") << where;
      }
    }
  }
}

}  // namespace
