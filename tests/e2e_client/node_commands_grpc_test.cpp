// ping, info and get_orderbook against an in-process gRPC node.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "grpc_fixture.h"
#include "tests/support/session.h"

namespace {

using e2e::runClient;
using Args = std::vector<std::string>;

class NodeCommandsGrpc : public ::testing::Test {
 protected:
  // Puts the connection flags ahead of the caller's arguments, so that over({"-v", "ping"}) still
  // ends in the command. The list is taken by value and the caller's own stays as it was.
  Args over(Args args) const {
    args.insert(args.begin(), {"-protocol", "grpc", "-grpc-addr", node_.address()});
    return args;
  }
  grpcfixture::GrpcFixture node_;
};

// The JSON line of a one-shot ping, with latency_ms derived from latency_ns.
void expectLatencyLine(const std::string& line) {
  static const std::regex form(R"(\{"latency_ns":([0-9]+),"latency_ms":([0-9]+\.[0-9]{3})\}\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, form)) << line;
  const double ns = std::stod(m[1].str());
  // The milliseconds are rounded to whole microseconds: 1234567 ns is 1234.567 µs, rounded to
  // 1235, so the line must say 1.235. The tolerance only absorbs floating-point error.
  EXPECT_NEAR(std::stod(m[2].str()), std::round(ns / 1000.0) / 1000.0, 1e-9) << line;
}

TEST_F(NodeCommandsGrpc, OneShotPing) {
  doded::PingResponse pong;
  pong.set_message("pong");
  node_.ping.reply(pong);
  {
    // The surplus word after the command must be ignored, not refused.
    const auto run = runClient(over({"ping", "extra"}));
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.err, "");
    expectLatencyLine(run.out);
  }
  {
    const auto run = runClient(over({"-v", "ping"}));
    EXPECT_EQ(run.exit.status, 0);
    // A dot does not match a line feed here, so the last group is exactly one line: the JSON,
    // handed on to the same check as in the plain run.
    static const std::regex form(
        "Connected to QV DEX via gRPC\nPing response: pong \\(latency: [0-9.]+(ns|µs|ms|s)\\)\n(.*\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.out, m, form)) << run.out;
    expectLatencyLine(m[2].str());
  }
  // Replaces the reply set above; the runs before it got the pong.
  node_.ping.fail(grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  const auto run = runClient(over({"ping"}));
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: grpc Ping failed: rpc error: code = Internal desc = boom\n");
}

TEST_F(NodeCommandsGrpc, OneShotInfo) {
  {
    const auto run = runClient(over({"info"}));
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out, "{}\n");  // every field at its zero value
    EXPECT_EQ(run.err, "");
  }
  doded::NodeInfo info;
  info.set_node_id("n1");
  info.set_version("1.0");
  node_.getNodeInfo.reply(info);
  {
    const auto run = runClient(over({"info"}));
    EXPECT_EQ(run.exit.status, 0);
    // Only the two fields that were set appear; those at their zero value are left out, which is
    // why the run above printed an empty object.
    EXPECT_EQ(run.out, "{\n  \"node_id\": \"n1\",\n  \"version\": \"1.0\"\n}\n");
  }
  node_.getNodeInfo.fail(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  const auto run = runClient(over({"info"}));
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: grpc GetNodeInfo failed: rpc error: code = Unavailable desc = down\n");
}

// The node's answer to each stream by its symbol: BOOK gets one update,
// NOPE is refused, QUIET gets nothing and EMPTY is ended at once.
std::vector<grpcfixture::GrpcFixture::StreamEvent> bookBySymbol(const doded::StreamOrderBookRequest& request) {
  if (request.symbol() == "BOOK") {
    doded::OrderBookUpdate update;
    update.set_symbol("BOOK");
    auto* bid = update.add_bid_updates();
    bid->set_price(50000);
    bid->set_size(1.5);
    update.set_timestamp(7);
    // The error status queued behind the update proves that the client stops at the first one: had
    // it read on, the run could not end with status 0 and an empty error output.
    return {update, grpc::Status(grpc::StatusCode::INTERNAL, "never seen: the client has its update")};
  }
  if (request.symbol() == "NOPE") return {grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown symbol: NOPE")};
  if (request.symbol() == "EMPTY") return {grpc::Status::OK};
  // With no events and no status the stream stays open, so the client has to end the wait by its
  // own timeout.
  return {};
}

TEST_F(NodeCommandsGrpc, OneShotOrderBookShowsTheFirstUpdate) {
  node_.onStreamOpen(bookBySymbol);
  const std::string book =
      "{\n  \"symbol\": \"BOOK\",\n  \"bid_updates\": [\n    {\n      \"price\": 50000,\n      \"size\": 1.5\n"
      "    }\n  ],\n  \"timestamp\": 7\n}\n";
  // A timeout counts as a normal end, with its text on standard output and status 0, while a
  // refused or ended stream gives status 1 and an error line.
  const e2e::Expected cases[] = {
      {{"get_orderbook", "BOOK"}, book, "", 0},
      {{"-v", "get_orderbook", "BOOK"},
       "Connected to QV DEX via gRPC\n>> gRPC StreamOrderBook: symbol:\"BOOK\" depth:20\n" + book,
       "",
       0},
      {{"get_orderbook", "NOPE"},
       "",
       "Error: grpc StreamOrderBook failed: rpc error: code = NotFound desc = unknown symbol: NOPE\n",
       1},
      {{"get_orderbook", "EMPTY"}, "", "Error: grpc StreamOrderBook failed: EOF\n", 1},
      {{"get_orderbook", "QUIET"}, "Timeout waiting for orderbook\n", "", 0},
  };
  for (const auto& c : cases) {
    const auto run = runClient(over(c.args));
    e2e::expectRun(run, c);
    if (c.args.back() == "QUIET") {
      // A lower bound, so that a client which gives up at once and prints the timeout text does
      // not pass.
      EXPECT_GE(run.took, std::chrono::milliseconds(4900));
    }
  }
  // No case passes a depth, so 20 is what the client asks for by itself.
  for (const auto& request : node_.streamRequests()) EXPECT_EQ(request.depth(), 20);
  // The command's stream ends with it.
  EXPECT_TRUE(node_.waitForNoStreams());
}

// A hostile node's control bytes (ESC, BEL, CR, LF) reach no line as they
// are; JSON output escapes them its own way.
TEST_F(NodeCommandsGrpc, NodeTextsAreShownWithControlBytesEscaped) {
  const std::string hostile = "\x1b]0;owned\x07\r\nforged\x7f";
  // The doubled backslashes stand for visible text: the single byte ESC becomes the four
  // characters \x1b. CR and LF get the same hexadecimal form, whereas the JSON of info below
  // writes them as \r and \n and leaves the byte 0x7f as it is.
  const std::string shown = "\\x1b]0;owned\\x07\\x0d\\x0aforged\\x7f";
  node_.ping.fail(grpc::Status(grpc::StatusCode::INTERNAL, hostile));
  doded::CancelOrderResponse refused;
  // Only the message is set; with its other fields at their defaults the client takes this reply
  // as a failed cancel.
  refused.set_message(hostile);
  node_.cancelOrder.reply(refused);
  doded::NodeInfo info;
  info.set_node_id(hostile);
  node_.getNodeInfo.reply(info);
  node_.onStreamOpen([hostile](const doded::StreamOrderBookRequest&) {
    return std::vector<grpcfixture::GrpcFixture::StreamEvent>{grpc::Status(grpc::StatusCode::NOT_FOUND, hostile)};
  });
  const struct {
    Args args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"ping"}, "", "Error: grpc Ping failed: rpc error: code = Internal desc = " + shown + "\n"},
      {{"cancel_order", "7"}, "", "Error: cancel failed: " + shown + "\n"},
      {{"get_orderbook", "X"},
       "",
       "Error: grpc StreamOrderBook failed: rpc error: code = NotFound desc = " + shown + "\n"},
      {{"info"}, "{\n  \"node_id\": \"\\u001b]0;owned\\u0007\\r\\nforged\x7f\"\n}\n", ""},
  };
  for (const auto& c : cases) {
    const auto run = runClient(over(c.args));
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, c.out) << where;
    EXPECT_EQ(run.err, c.err) << where;
  }
}

TEST_F(NodeCommandsGrpc, StreamLinesShowNodeTextsEscaped) {
  const std::string hostile = "\x1b]0;owned\x07\r\nforged";
  const std::string shown = "\\x1b]0;owned\\x07\\x0d\\x0aforged";
  node_.onStreamOpen([hostile](const doded::StreamOrderBookRequest&) {
    doded::OrderBookUpdate update;
    update.set_symbol(hostile);
    // A level with no price or size is enough to be counted, hence asks=1 in the line expected
    // below.
    update.add_ask_updates();
    return std::vector<grpcfixture::GrpcFixture::StreamEvent>{update, grpc::Status(grpc::StatusCode::ABORTED, hostile)};
  });
  doded::PingResponse pong;
  pong.set_message(hostile);
  node_.ping.reply(pong);
  e2e::ChildProcess child(over({"-v"}));
  child.writeInput("subscribe BTC-USD\n");
  // Waiting for the end of the stream before sending ping means both the update and the final
  // status have been printed by the time the next command runs.
  ASSERT_TRUE(child.waitForLineContaining("stream ended", std::chrono::seconds(10))) << child.out();
  child.writeInput("ping\n");
  const auto exit = child.finish(std::chrono::seconds(10));
  EXPECT_EQ(exit.status, 0);
  const std::string& out = child.out();
  EXPECT_NE(out.find("OrderBook [" + shown + "]: bids=0 asks=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nstream ended: rpc error: code = Aborted desc = " + shown + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Ping response: " + shown + " (latency: "), std::string::npos) << out;
  // No control byte but the line feeds of the client's own lines.
  for (char c : out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

TEST_F(NodeCommandsGrpc, ShellPingAndInfo) {
  doded::NodeInfo info;
  info.set_node_id("n1");
  node_.getNodeInfo.reply(info);
  {
    // Mixed case and a surplus word check that the shell matches command names without regard to
    // case and ignores the extra argument.
    const auto run = runClient(over({}), "PING\nInfo x\n");
    EXPECT_EQ(run.exit.status, 0);
    // The first prompt is a bare "> "; the ones after a command carry the transport's name. The
    // text ends in a prompt because the input runs out there.
    static const std::regex form(
        "QV DEX Trading Client \\[grpc\\] - Type 'help' for commands\n> Pong! Latency: [0-9.]+(ns|µs|ms|s)\n"
        "\\[grpc\\]> \\{\n  \"node_id\": \"n1\"\n\\}\n\\[grpc\\]> ");
    EXPECT_TRUE(std::regex_match(run.out, form)) << run.out;
  }
  node_.ping.fail(grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  node_.getNodeInfo.fail(grpc::Status(grpc::StatusCode::INTERNAL, "bust"));
  // Each step pairs a command with the text it must produce, up to and including the next prompt,
  // so a mismatch can be tied to one command.
  const std::vector<testsupport::Step> session = {
      {"ping", "Ping failed: grpc Ping failed: rpc error: code = Internal desc = boom\n[grpc]> "},
      {"info", "GetNodeInfo failed: grpc GetNodeInfo failed: rpc error: code = Internal desc = bust\n[grpc]> "},
  };
  const auto run = runClient(over({}), testsupport::inputOf(session));
  // A failed command does not end the shell or change its exit status, unlike the one-shot runs
  // above, which return 1.
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(testsupport::firstWrongStep(run.out, e2e::banner("grpc") + "> ", session), "");
}

}  // namespace
