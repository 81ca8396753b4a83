/*
 * Runs the built client program as a child process against a running node and checks its exit
 * status, standard output and standard error. A test starts the node with the flags it needs, then
 * sends commands through client(), which puts the node's transport arguments in front of them; one
 * test instead keeps an interactive client open and types into it. Each client() call is a process
 * of its own, so what one call sees of an earlier one has passed through the node. TearDown stops
 * the node after each test.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/node/node_under_test.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Process;

// The build has to define this macro as a string holding the path of the client program.
const std::string kClient = VO_CLIENT_BINARY;

// The real client against the real node.
class ClientAgainstNode : public ::testing::Test {
 protected:
  // The flags differ from test to test, so nothing is started in SetUp: a test calls this before
  // its first client().
  void startNode(std::vector<std::string> extra = {}) { node_.start(std::move(extra)); }
  void TearDown() override { node_.stop(); }

  // The transport arguments go first and args after them, so a call may add flags such as -key and
  // -secret as long as they stand before the command word.
  testsupport::Run client(const std::string& protocol, std::vector<std::string> args) {
    std::vector<std::string> all = node_.transport(protocol);
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::run(kClient, all, "", 20s);
  }

  NodeUnderTest node_;
};

TEST_F(ClientAgainstNode, PlaceListCancelOverWebSocket) {
  startNode();
  // A fresh node numbers its first order 1, and the cancel below relies on that. The output is
  // compared whole, so the order of the keys, the indentation and the last newline count too.
  auto placed = client("ws", {"place_order", "BTC-USD", "buy", "limit", "50000", "0.1"});
  EXPECT_EQ(placed.status(), 0) << placed.err;
  EXPECT_EQ(placed.out,
            "{\n  \"order_id\": 1,\n  \"status\": \"submitted\",\n  \"message\": \"Order placed successfully\"\n}\n");
  auto listed = client("ws", {"get_orders"});
  EXPECT_EQ(listed.status(), 0);
  EXPECT_EQ(listed.out,
            "[\n  {\n    \"symbol\": \"BTC-USD\",\n    \"side\": \"buy\",\n    \"type\": \"limit\",\n"
            "    \"price\": 50000,\n    \"size\": 0.1\n  }\n]\n");
  auto cancelled = client("ws", {"cancel_order", "1"});
  EXPECT_EQ(cancelled.status(), 0) << cancelled.err;
  // The order is gone by now, so the same cancel has to fail with status 1. rfind with position 0
  // matches only at the very start of the text.
  auto again = client("ws", {"cancel_order", "1"});
  EXPECT_EQ(again.status(), 1);
  EXPECT_EQ(again.err.rfind("Error: cancel order failed: ", 0), 0u) << again.err;
  auto none = client("ws", {"get_orders"});
  // With no order left the client prints null, not an empty list.
  EXPECT_EQ(none.out, "null\n");
}

// Without credentials on the node, any key names a WebSocket user, and
// gRPC trades as "default".
TEST_F(ClientAgainstNode, CrossBetweenWebSocketUserAndGrpcDefault) {
  startNode();
  // The resting sell of 2 at 3000 sets the price for the market buy below: 0.5 trades at 3000,
  // which leaves the buyer with +0.5 and alice with -0.5.
  auto sold =
      client("ws", {"-key", "alice", "-secret", "s3cret", "place_order", "ETH-USD", "sell", "limit", "3000", "2"});
  EXPECT_EQ(sold.status(), 0) << sold.err;
  auto bought = client("grpc", {"place_order", "ETH-USD", "buy", "market", "0", "0.5"});
  EXPECT_EQ(bought.status(), 0) << bought.err;
  EXPECT_NE(bought.out.find("\"status\": \"FILLED\""), std::string::npos) << bought.out;

  auto mine = client("grpc", {"get_positions"});
  EXPECT_EQ(mine.status(), 0);
  EXPECT_NE(mine.out.find("\"symbol\": \"ETH-USD\",\n    \"size\": 0.5,\n    \"entry_price\": 3000"), std::string::npos)
      << mine.out;
  auto hers = client("ws", {"-key", "alice", "-secret", "s3cret", "get_positions"});
  EXPECT_EQ(hers.status(), 0);
  EXPECT_NE(hers.out.find("\"size\": -0.5"), std::string::npos) << hers.out;
}

// With credentials on the node, the client's gRPC calls for a user fail
// with the node's reason; its node calls still work.
TEST_F(ClientAgainstNode, GrpcTradingIsRefusedByANodeWithCredentials) {
  startNode({"-key", "alice", "-secret", "s3cret"});
  // Ends with a newline because one case below compares the whole of standard error.
  const std::string why =
      "rpc error: code = Unauthenticated desc = this node requires authentication, which gRPC "
      "requests cannot carry; use WebSocket\n";
  struct Case {
    std::vector<std::string> args;
    // The whole text expected on standard error; when empty, it need only contain the node's
    // reason.
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"place_order", "ETH-USD", "buy", "market", "0", "0.5"}, "Error: grpc PlaceOrder failed: " + why},
      {{"get_positions"}, ""},
      {{"get_orders"}, ""},
  };
  for (const Case& c : cases) {
    auto refused = client("grpc", c.args);
    EXPECT_EQ(refused.status(), 1) << c.args[0];
    EXPECT_EQ(refused.out, "") << c.args[0];
    EXPECT_NE(refused.err.find(why), std::string::npos) << refused.err;
    if (!c.err.empty()) {
      EXPECT_EQ(refused.err, c.err);
    }
  }
  auto info = client("grpc", {"info"});
  EXPECT_EQ(info.status(), 0) << info.err;
  // The same node takes alice's order over WebSocket, so the refusals above come from the
  // transport and not from her account.
  auto sold =
      client("ws", {"-key", "alice", "-secret", "s3cret", "place_order", "ETH-USD", "sell", "limit", "3000", "2"});
  EXPECT_EQ(sold.status(), 0) << sold.err;
}

TEST_F(ClientAgainstNode, AuthenticationAcceptedAndRefused) {
  startNode({"-key", "alice", "-secret", "s3cret"});
  auto accepted = client("ws", {"-key", "alice", "-secret", "s3cret", "get_orders"});
  EXPECT_EQ(accepted.status(), 0) << accepted.err;
  auto refused = client("ws", {"-key", "alice", "-secret", "wrong", "get_orders"});
  EXPECT_EQ(refused.status(), 1);
  EXPECT_NE(refused.err.find("auth failed: "), std::string::npos) << refused.err;
  // Without credentials there is no authentication step to fail, so the error comes from the
  // request itself and reads differently from the one above.
  auto anonymous = client("ws", {"get_orders"});
  EXPECT_EQ(anonymous.status(), 1);
  EXPECT_NE(anonymous.err.find("get orders failed: not authenticated"), std::string::npos) << anonymous.err;
}

TEST_F(ClientAgainstNode, OrderBookSnapshotOverWebSocket) {
  startNode();
  // Nothing is there to trade with, so the buy rests and gives the book its one level at 150.
  ASSERT_EQ(client("ws", {"place_order", "SOL-USD", "buy", "limit", "150", "3"}).status(), 0);
  auto book = client("ws", {"get_orderbook", "SOL-USD"});
  EXPECT_EQ(book.status(), 0) << book.err;
  EXPECT_EQ(book.out.find("{\n  \"type\": \"orderbook\",\n  \"data\": {\n"), 0u) << book.out;
  EXPECT_NE(book.out.find("\"price\": 150"), std::string::npos) << book.out;
  EXPECT_NE(book.out.find("\"symbol\": \"SOL-USD\""), std::string::npos);
}

TEST_F(ClientAgainstNode, ShellSubscribeOverGrpcPrintsUpdates) {
  startNode();
  ASSERT_EQ(client("grpc", {"place_order", "BTC-USD", "buy", "limit", "100", "1"}).status(), 0);
  std::vector<std::string> args = node_.transport("grpc");
  args.push_back("-i");
  auto shell = Process::start(kClient, args);
  ASSERT_TRUE(shell);
  shell->writeInput("subscribe BTC-USD\n");
  // The first line counts the levels of the snapshot, where the bid placed above is the only one.
  // Waiting for it makes sure that the subscription stands before the next order is typed.
  EXPECT_TRUE(shell->waitForLineContaining("OrderBook [BTC-USD]: bids=1 asks=0", 10s));
  shell->writeInput("place_order BTC-USD sell limit 200 1\n");
  // The next line counts changed levels only. The sell at 200 does not cross the bid at 100, so
  // one ask changed and no bid did: bids=0 although the bid still rests.
  EXPECT_TRUE(shell->waitForLineContaining("OrderBook [BTC-USD]: bids=0 asks=1", 10s));
  shell->writeInput("quit\n");
  EXPECT_EQ(shell->wait(10s).status(), 0);
}

TEST_F(ClientAgainstNode, PingAndInfoOverGrpc) {
  startNode({"-markets", "BTC-USD"});
  auto ping = client("grpc", {"ping"});
  EXPECT_EQ(ping.status(), 0) << ping.err;
  // The latency differs from run to run, so only the start of the output is compared.
  EXPECT_EQ(ping.out.rfind("{\"latency_ns\":", 0), 0u) << ping.out;
  auto info = client("grpc", {"info"});
  EXPECT_EQ(info.status(), 0) << info.err;
  EXPECT_NE(info.out.find("\"network\": \"sandbox\""), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"supported_markets\": [\n    \"BTC-USD\"\n  ]"), std::string::npos) << info.out;
}

}  // namespace
