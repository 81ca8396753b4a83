// One-shot commands over WebSocket against a scripted in-process node.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "ws_node.h"

namespace {

using e2e::runClient;
using Args = std::vector<std::string>;

// Runs the client as a child process with one command line and checks its exit status, standard
// output and standard error against exact text. The fixture supplies a node that answers normally,
// and withUrl() points a command line at it. The server records messages across the runs of one
// test, so tests that read sent() depend on the order of their cases. The later tests start their
// own servers instead, with handlers that stay silent, drop the connection, refuse, send control
// bytes or send too much.
class OneShotWs : public ::testing::Test {
 protected:
  // The URL flag goes in front because flags are read only before the command; placed after it,
  // the run would end with status 2. The list is taken by value, so the case tables stay
  // unchanged.
  Args withUrl(Args args) const {
    args.insert(args.begin(), {"-ws-url", server_.url()});
    return args;
  }
  // Messages after the greeting that the client sent.
  std::vector<std::string> sent() const { return server_.received(); }

  // GoogleTest builds a new fixture object for each test, so the received messages and the
  // connection count start from nothing every time.
  wsfixture::Server server_{{.handler = e2e::answerLikeANode}};
};

using e2e::Expected;

TEST_F(OneShotWs, ResultsRefusalsAndFailures) {
  // The first two cases must stay first, since the checks after the loop read their messages by
  // position. A price of nan passes the number parser and fails only when the order is encoded as
  // JSON, hence the "Error: json" text instead of "Invalid price or size".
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
      {{"get_orders", "-x", "-", "--", "---v", "-h", "v"}, e2e::kOrdersJson, "", 0},  // words that are no flag of ours
      {{"ping"}, "", "Ping requires gRPC connection\n", 1},
      {{"info", "extra"}, "", "Info requires gRPC connection\n", 1},
  };
  for (const auto& c : cases) e2e::expectRun(runClient(withUrl(c.args)), c);
  // Each process numbers its requests from req-1; the numbers went out as parsed.
  const auto messages = sent();
  // Stops the test here if messages are missing, since indexing a shorter vector is undefined.
  // Later cases send requests too, so the check is for at least two.
  ASSERT_GE(messages.size(), 2u);
  // Both 1e3 and 1_000 arrive as 1000, and the surplus word "ignored" has no place in the message.
  EXPECT_EQ(messages[0],
            "{\"order\":{\"symbol\":\"BTC-USD\",\"side\":\"buy\",\"type\":\"limit\",\"price\":1000,\"size\":1000},"
            "\"request_id\":\"req-1\",\"type\":\"place_order\"}\n");
  // The ID 007 is read as decimal 7 and sent as a number, so its leading zeros are lost. This is a
  // new process, so its counter is at req-1 again.
  EXPECT_EQ(messages[1], "{\"orderID\":7,\"request_id\":\"req-1\",\"type\":\"cancel_order\"}\n");
}

TEST_F(OneShotWs, RefusedCommandLinesSendNothing) {
  // These refusals go to standard output with status 1, and standard error stays empty. The value
  // 1e400 is well formed but beyond the range of a double (about 1.8e308). Command words are
  // case-sensitive here, so GET_ORDERS is unknown, although the shell accepts it.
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
  for (const auto& c : cases) e2e::expectRun(runClient(withUrl(c.args)), c);
  // Order IDs are parsed more strictly than prices: a sign or an underscore is refused, though
  // 1_000 is a valid size. The last value is 2^64, one more than an unsigned 64-bit integer can
  // hold.
  for (const char* id : {"-1", "+5", "1_000", "", "18446744073709551616"}) {
    const auto run = runClient(withUrl({"cancel_order", id}));
    EXPECT_EQ(run.exit.status, 1) << id;
    EXPECT_EQ(run.out, "Invalid order ID\n") << id;
    EXPECT_EQ(run.err, "") << id;
  }
  // Covers both loops: none of the twelve command lines above got a message to the node.
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

// A flag after the command would be ignored, and the command would run
// without it (as another account, say).
TEST_F(OneShotWs, AFlagAfterTheCommandIsAFlagError) {
  // The expected flag keeps its dashes as typed but loses everything from the equals sign on, so
  // --secret=s is reported without its value. With several flags the first is named. The bogus
  // case shows that this check comes before the command word is looked up.
  const std::pair<Args, std::string> cases[] = {
      {{"get_orders", "-v"}, "-v"},
      {{"place_order", "SOL-USD", "buy", "limit", "5", "1", "-key", "alice", "-secret", "s"}, "-key"},
      {{"get_positions", "--secret=s"}, "--secret"},
      {{"cancel_order", "7", "-protocol=grpc"}, "-protocol"},
      {{"get_orderbook", "BTC-USD", "--i"}, "--i"},
      {{"ping", "--ws-url", "ws://127.0.0.1:1"}, "--ws-url"},
      {{"info", "-grpc-addr="}, "-grpc-addr"},
      {{"bogus", "x", "-v=false"}, "-v"},
  };
  for (const auto& [args, flag] : cases) {
    const auto run = runClient(withUrl(args));
    const std::string where = ::testing::PrintToString(args);
    EXPECT_EQ(run.exit.status, 2) << where;
    EXPECT_EQ(run.out, "") << where;
    // Status 2 with the usage text on standard error sets a flag error apart from a refused
    // command, which gives status 1 and writes to standard output.
    EXPECT_EQ(run.err, "flag " + flag + " must come before the command\n" + e2e::usageOf(VO_CLIENT_BINARY)) << where;
  }
  // The shell ignores the words after its flags.
  const auto shell = runClient(withUrl({"-i", "get_orders", "-v"}), "quit\n");
  EXPECT_EQ(shell.exit.status, 0);
  // No orders appear between the banner and the farewell, so get_orders was not run as a command
  // either.
  EXPECT_EQ(shell.out, e2e::banner("ws") + "> Goodbye\n");
  EXPECT_EQ(server_.connections(), 1u);  // the shell's: no refused command line dialled
}

TEST_F(OneShotWs, AFailedWriteToStandardOutputIsAFailure) {
  using Stdout = e2e::Launch::Stdout;
  using e2e::Launch;
  // Exactly one of status and termSignal describes each ending: an exit leaves termSignal at 0,
  // and a fatal signal leaves status at -1. Writes to /dev/full fail with "no space left", while a
  // closed pipe gives "broken pipe" only if SIGPIPE is ignored; otherwise the signal kills the
  // process before it can report anything.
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
    // Each case gets the same input, but only the -i shell needs it to have a command to run.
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
    // A connection lost during the wait is not reported as an error: the client prints a message
    // with an empty type and exits with 0.
    EXPECT_EQ(run.out, "{\n  \"type\": \"\"\n}\n");
    EXPECT_EQ(run.err, "");
  }
  {
    wsfixture::Server server;  // answers nothing
    const auto run = runClient({"-ws-url", server.url(), "get_orderbook", "BTC-USD"});
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out, "Timeout waiting for orderbook\n");
    EXPECT_EQ(run.err, "");
    // Allows 100 ms below the five seconds. There is only a lower bound, so a slow machine cannot
    // fail this check.
    EXPECT_GE(run.took, std::chrono::milliseconds(4900));
  }
}

TEST(OneShotWsEdges, RefusedSubscriptionIsShownAndFails) {
  wsfixture::Server server({.handler = [](const std::string& request) {
    return wsfixture::Actions{wsfixture::Action::send(wsfixture::reply(request, R"("error":"unknown symbol: NOPE")"))};
  }});
  const auto run = runClient({"-ws-url", server.url(), "get_orderbook", "NOPE"});
  // The refusal is printed as JSON on standard output, so the status alone marks the failure;
  // standard error stays empty.
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out,
            "{\n  \"type\": \"subscribe\",\n  \"error\": \"unknown symbol: NOPE\",\n  \"request_id\": \"req-1\"\n}\n");
  EXPECT_EQ(run.err, "");
}

// A hostile node's ESC, BEL, CR and LF reach no line as they are; the JSON
// output escapes them its own way.
TEST(OneShotWsEdges, NodeTextsAreShownWithControlBytesEscaped) {
  // A raw string, so the backslash sequences travel as JSON escapes and become real control bytes
  // only when the client decodes the message.
  const std::string hostile = R"(\u001b]0;owned\u0007\r\nforged\u007f)";
  // Each control byte becomes \x and two lower-case hex digits, so CR LF turns into \x0d\x0a. DEL
  // (7f) is escaped as well.
  const std::string shown = "\\x1b]0;owned\\x07\\x0d\\x0aforged\\x7f";
  wsfixture::Server server({.handler = [hostile](const std::string& request) {
    const std::string type = wsfixture::typeOf(request);
    // A close reason is not JSON, so the control bytes are sent raw here.
    if (type == "get_positions") return wsfixture::Actions{wsfixture::Action::close(1000, "\x1b[2Jgone\r\n")};
    return wsfixture::Actions{wsfixture::Action::send(wsfixture::reply(request, R"("error":")" + hostile + "\""))};
  }});
  const struct {
    Args args;
    std::string input;
    std::string out;
    std::string err;
  } cases[] = {
      {{"place_order", "BTC-USD", "buy", "limit", "1", "1"}, "", "", "Error: place order failed: " + shown + "\n"},
      {{"get_orders"}, "", "", "Error: get orders failed: " + shown + "\n"},
      {{"get_positions"},
       "",
       "",
       "ws read error: websocket: close 1000 (normal): \\x1b[2Jgone\\x0d\\x0a\nError: connection closed\n"},
      {{"-key", "k", "-secret", "s", "get_orders"}, "", "", "Authentication failed: auth failed: " + shown + "\n"},
      {{"get_orderbook", "X"},
       "",
       "{\n  \"type\": \"subscribe\",\n  \"error\": \"\\u001b]0;owned\\u0007\\r\\nforged\x7f\",\n  \"request_id\": "
       "\"req-1\"\n}\n",
       ""},
      {{}, "cancel_order 1\n", e2e::banner("ws") + "> Failed: cancel order failed: " + shown + "\n[ws]> ", ""},
  };
  for (const auto& c : cases) {
    Args args = {"-ws-url", server.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = runClient(args, c.input);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, c.out) << where;
    EXPECT_EQ(run.err, c.err) << where;
  }
  // The greeting is set when the server is built, so this case needs its own server. The text sits
  // in the message type, and the client fails before sending a request.
  wsfixture::Server greeting({.greeting = R"({"type":")" + hostile + R"("})"});
  const auto run = runClient({"-ws-url", greeting.url(), "get_orders"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.err, "WebSocket handshake failed: unexpected message type: " + shown + "\n");
}

TEST(OneShotWsEdges, DeeplyNestedAnswerIsDecodedAndPrinted) {
  constexpr int kDepth = 5000;
  const std::string push =
      "{\"type\":\"orderbook\",\"data\":{\"x\":" + std::string(kDepth, '[') + "1" + std::string(kDepth, ']') + "}}";
  wsfixture::Server server(
      {.handler = [push](const std::string&) { return wsfixture::Actions{wsfixture::Action::send(push)}; }});
  auto indent = [](int level) { return std::string(static_cast<size_t>(level) * 2, ' '); };
  std::string want = "{\n  \"type\": \"orderbook\",\n  \"data\": {\n    \"x\": [\n";
  // The first bracket is already on the "x" line, so 4999 remain. With i = 1 the indent is level
  // 3, or 6 spaces.
  for (int i = 1; i < kDepth; ++i) want += indent(2 + i) + "[\n";
  want += indent(2 + kDepth) + "1\n";
  // Closes from the innermost bracket outwards; i = 0 gives 4 spaces, in line with "x".
  for (int i = kDepth - 1; i >= 0; --i) want += indent(2 + i) + "]\n";
  want += "  }\n}\n";
  const auto run = runClient({"-ws-url", server.url(), "get_orderbook", "BTC-USD"});
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  // Compares with == because EXPECT_EQ would print both strings on failure, and the indentation
  // alone comes to about 50 MB.
  EXPECT_TRUE(run.out == want) << run.out.substr(0, 200);
}

TEST(OneShotWsEdges, MessageOverTheLimitEndsTheReader) {
  // 100 MiB is the limit; one frame more is refused before it is all read.
  wsfixture::Server server({.handler = [](const std::string&) {
    // 104857600 is 100 * 1024 * 1024, and the shift adds 1 MiB.
    return wsfixture::Actions{wsfixture::Action::stream(104857600 + (size_t{1} << 20))};
  }});
  const auto run = runClient({"-ws-url", server.url(), "get_orders"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  // Two lines are expected: the reader reports why it stopped, then the waiting request fails
  // because the connection is gone.
  EXPECT_EQ(run.err, "ws read error: websocket: message too big (over 104857600 bytes)\nError: connection closed\n");
}

TEST(OneShotWsEdges, DroppedConnectionFailsTheRequest) {
  wsfixture::Server server(
      {.handler = [](const std::string&) { return wsfixture::Actions{wsfixture::Action::drop()}; }});
  const auto run = runClient({"-ws-url", server.url(), "get_orders"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  // A drop without a close frame gives no "ws read error" line, unlike a close with a code. The
  // same drop during get_orderbook ends with status 0.
  EXPECT_EQ(run.err, "Error: connection closed\n");
}

}  // namespace
