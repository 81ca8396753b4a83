// A shell session over WebSocket against a scripted in-process node.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "tests/support/session.h"
#include "ws_node.h"

namespace {

const std::string kPrompt = "[ws]> ";

// What the shell prints for a line that answers with text, with the
// prompt that follows.
std::string then(const std::string& text) {
  return text + kPrompt;
}

TEST(ShellWs, ScriptedSessionLineByLine) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  const std::vector<testsupport::Step> session = {
      {"help", then(e2e::kHelp)},
      {"", "> "},
      {"  GET_ORDERS  ", then(e2e::kOrdersJson)},
      {"FOO", then("Unknown command: foo. Type 'help' for commands.\n")},
      {"switch grpc", then("Switch failed: grpc client not connected\n")},
      {"switch WS", then("Switched to ws\n")},
      {"auth " + e2e::kGoodKey + " " + e2e::kSecret, then("Authenticated successfully\n")},
      {"auth " + e2e::kGoodKey + " wrong", then("Auth failed: auth failed: invalid credentials\n")},
      {"place_order btc-usd BUY Limit 50000 0.1", then(e2e::kPlacedJson)},
      {"place_order a b c 1", then("Usage: place_order <symbol> <side> <type> <price> <size>\n")},
      {"cancel_order 7", then("Order cancelled\n")},
      {"cancel_order 404", then("Failed: cancel order failed: order not found\n")},
      {"get_positions", then("null\n")},
      {"subscribe BTC-USD", then("Subscribed to BTC-USD\n")},
      {"get_orderbook ETH-USD extra", then("Subscribed to ETH-USD\n")},
      {"ping", then("Ping requires gRPC connection\n")},
      {"info", then("Info requires gRPC connection\n")},
      {"Quit", "Goodbye\n"},
      {"get_orders", ""},  // never read
  };
  const auto run = e2e::runClient({"-ws-url", server.url()}, testsupport::inputOf(session));
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testsupport::firstWrongStep(run.out, e2e::banner("ws") + "> ", session), "");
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
  const std::vector<testsupport::Step> session = {
      {"place_order BTC-USD buy limit nan 1", then("Failed: json: unsupported value: NaN\n")},
      {"place_order BTC-USD sel stop-limit 1 1", then(e2e::kPlacedJson)},
      {"get_orders", then(e2e::kOrdersJson)},
  };
  const auto run = e2e::runClient({"-ws-url", server.url()}, testsupport::inputOf(session));
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testsupport::firstWrongStep(run.out, e2e::banner("ws") + "> ", session), "");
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

// Lines given all at once leave in fewer writes than lines given one by
// one, but the bytes and their order are the same, the verbose echo and a
// standard error line at the end included (both outputs on one pipe).
TEST(ShellWs, BufferedLinesPrintWhatLinesOneByOnePrint) {
  const std::vector<std::string> lines = {
      "get_orders", "place_order BTC-USD buy limit 1 2", "FOO", "cancel_order 404", "get_positions", "protocol"};
  for (const bool verbose : {false, true}) {
    wsfixture::Server server({.handler = e2e::answerLikeANode});
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", VO_CLIENT_BINARY, "-ws-url", server.url()};
    if (verbose) args.push_back("-v");
    const std::string tooLong(70000, 'x');

    testsupport::Process oneByOne("/bin/sh", args);
    size_t prompts = 0;  // after the first
    for (const std::string& line : lines) {
      ASSERT_TRUE(oneByOne.waitForOutput(
          [&](const std::string& out) {
            size_t seen = 0;
            for (size_t at = out.find(kPrompt); at != std::string::npos; at = out.find(kPrompt, at + 1)) ++seen;
            return seen >= prompts && out.ends_with("> ");
          },
          std::chrono::seconds(10)))
          << line;
      oneByOne.writeInput(line + "\n");
      ++prompts;
    }
    oneByOne.writeInput(tooLong);
    const auto oneByOneRun = oneByOne.wait(std::chrono::seconds(20));

    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    const auto batch = testsupport::run("/bin/sh", args, input + tooLong);
    EXPECT_EQ(batch.exit.status, 1) << verbose;
    EXPECT_EQ(batch.out, oneByOneRun.out) << verbose;
    EXPECT_NE(batch.out.find("Failed: cancel order failed: order not found\n[ws]> "), std::string::npos);
    EXPECT_TRUE(batch.out.ends_with(
        "[ws]> Error: input line too long (over 65535 bytes); the rest of the input was not read\n"))
        << batch.out;
  }
}

// A standard error line while answers are gathered comes after them.
TEST(ShellWs, StandardErrorLineAfterTheGatheredAnswers) {
  std::atomic<int> requests{0};
  wsfixture::Server server({.handler = [&requests](const std::string& request) {
    return ++requests <= 2 ? e2e::answerLikeANode(request) : wsfixture::Actions{wsfixture::Action::close(1000, "bye")};
  }});
  const auto run =
      testsupport::run("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", VO_CLIENT_BINARY, "-ws-url", server.url()},
                       "get_orders\nget_orders\nget_orders\n");
  EXPECT_EQ(run.exit.status, 0);
  const std::string lead = e2e::banner("ws") + "> " + then(e2e::kOrdersJson) + then(e2e::kOrdersJson) +
                           "ws read error: websocket: close 1000 (normal): bye\n";
  EXPECT_EQ(run.out.substr(0, lead.size()), lead);
}

// Answers already gathered when the signal comes are printed, as they
// would have been had each gone out at once.
TEST(ShellWs, SignalAfterBufferedLinesKeepsTheAnswersGiven) {
  std::atomic<int> requests{0};
  wsfixture::Server server({.handler = [&requests](const std::string& request) {
    return ++requests <= 2 ? e2e::answerLikeANode(request) : wsfixture::Actions{};
  }});
  for (int sig : {SIGTERM, SIGINT}) {
    requests = 0;
    const size_t before = server.received().size();
    e2e::ChildProcess child({"-ws-url", server.url()});
    child.writeInput("get_orders\nget_orders\nget_orders\nget_orders\n");
    ASSERT_TRUE(server.waitReceived(before + 3, std::chrono::seconds(10)));
    child.signal(sig);
    const auto exit = child.finish(std::chrono::seconds(10), false);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(child.out(), e2e::banner("ws") + "> " + then(e2e::kOrdersJson) + then(e2e::kOrdersJson)) << sig;
    EXPECT_EQ(child.err(), "");
  }
}

}  // namespace
