// A shell session over WebSocket against a scripted in-process node.
#include <gtest/gtest.h>

#include <string>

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
  const auto messages = server.received();
  ASSERT_EQ(messages.size(), 9u);
  // Only the command word is lower-cased; the words go out as typed.
  EXPECT_EQ(messages[3],
            "{\"order\":{\"symbol\":\"btc-usd\",\"side\":\"BUY\",\"type\":\"Limit\",\"price\":50000,\"size\":0.1},"
            "\"request_id\":\"req-4\",\"type\":\"place_order\"}\n");
  EXPECT_EQ(wsfixture::typeOf(messages[8]), "subscribe");
}

}  // namespace
