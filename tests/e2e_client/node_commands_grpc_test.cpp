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
  EXPECT_NEAR(std::stod(m[2].str()), std::round(ns / 1000.0) / 1000.0, 1e-9) << line;
}

TEST_F(NodeCommandsGrpc, OneShotPing) {
  doded::PingResponse pong;
  pong.set_message("pong");
  node_.ping.reply(pong);
  {
    const auto run = runClient(over({"ping", "extra"}));
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.err, "");
    expectLatencyLine(run.out);
  }
  {
    const auto run = runClient(over({"-v", "ping"}));
    EXPECT_EQ(run.exit.status, 0);
    static const std::regex form(
        "Connected to QV DEX via gRPC\nPing response: pong \\(latency: [0-9.]+(ns|µs|ms|s)\\)\n(.*\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.out, m, form)) << run.out;
    expectLatencyLine(m[2].str());
  }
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
    EXPECT_EQ(run.out, "{\n  \"node_id\": \"n1\",\n  \"version\": \"1.0\"\n}\n");
  }
  node_.getNodeInfo.fail(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  const auto run = runClient(over({"info"}));
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: grpc GetNodeInfo failed: rpc error: code = Unavailable desc = down\n");
}

TEST_F(NodeCommandsGrpc, OneShotOrderBookReturnsRightAfterSubscribing) {
  const auto run = runClient(over({"get_orderbook", "BTC-USD"}));
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // Whether the node gets to read the request is a race the command loses
  // by design: the program ends, cancelling the stream, as soon as the call
  // has started. The request's content is checked by the client's own tests.
  for (const auto& request : node_.streamRequests()) {
    EXPECT_EQ(request.symbol(), "BTC-USD");
    EXPECT_EQ(request.depth(), 20);
  }
}

TEST_F(NodeCommandsGrpc, ShellPingAndInfo) {
  doded::NodeInfo info;
  info.set_node_id("n1");
  node_.getNodeInfo.reply(info);
  {
    const auto run = runClient(over({}), "PING\nInfo x\n");
    EXPECT_EQ(run.exit.status, 0);
    static const std::regex form(
        "QV DEX Trading Client \\[grpc\\] - Type 'help' for commands\n> Pong! Latency: [0-9.]+(ns|µs|ms|s)\n"
        "\\[grpc\\]> \\{\n  \"node_id\": \"n1\"\n\\}\n\\[grpc\\]> ");
    EXPECT_TRUE(std::regex_match(run.out, form)) << run.out;
  }
  node_.ping.fail(grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  node_.getNodeInfo.fail(grpc::Status(grpc::StatusCode::INTERNAL, "bust"));
  const std::vector<testsupport::Step> session = {
      {"ping", "Ping failed: grpc Ping failed: rpc error: code = Internal desc = boom\n[grpc]> "},
      {"info", "GetNodeInfo failed: grpc GetNodeInfo failed: rpc error: code = Internal desc = bust\n[grpc]> "},
  };
  const auto run = runClient(over({}), testsupport::inputOf(session));
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(testsupport::firstWrongStep(run.out, e2e::banner("grpc") + "> ", session), "");
}

}  // namespace
