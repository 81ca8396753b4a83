/*
 * Drives the client binary against a node process to follow two stop orders from waiting to
 * triggered or cancelled. The scenario runs once per transport, with a new node each time, and the
 * expected texts differ where the two protocols word things differently. Every step starts a new
 * client process, so what carries over between steps is held by the node. The steps depend on each
 * other: order ids and the book follow from the commands before them.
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

const std::string kClient = VO_CLIENT_BINARY;

// The members are pasted into the expected text as they are, so a number must be written the way
// the client prints it.
struct Listed {
  const char* side;
  const char* type;
  const char* price;
  const char* size;
};

// get_orders as the client prints it.
std::string listing(const std::vector<Listed>& orders) {
  // An empty list is printed as null, not as [].
  if (orders.empty()) return "null\n";
  std::string out = "[\n";
  for (size_t i = 0; i < orders.size(); ++i) {
    const Listed& o = orders[i];
    out += std::string("  {\n    \"symbol\": \"BTC-USD\",\n    \"side\": \"") + o.side + "\",\n    \"type\": \"" +
           o.type + "\",\n    \"price\": " + o.price + ",\n    \"size\": " + o.size + "\n  }";
    // A comma goes between entries only, as in JSON; the last one gets just the line feed.
    out += i + 1 < orders.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

// The trader under test uses the transport of the parameter; the maker and
// the taker whose trade triggers the stop trade over WebSocket.
class StopOrdersEndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { node_.start(); }
  void TearDown() override { node_.stop(); }

  testsupport::Run client(const std::string& protocol, const std::string& user, std::vector<std::string> args) {
    std::vector<std::string> all = node_.transport(protocol);
    // Only the WebSocket client is given a key and a secret. The key serves as the user name,
    // which keeps maker, taker and watcher apart.
    if (protocol == "ws") all.insert(all.end(), {"-key", user, "-secret", "s3cret"});
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::run(kClient, all, "", 20s);
  }

  testsupport::Run trader(std::vector<std::string> args) { return client(GetParam(), "trader", std::move(args)); }

  bool ws() const { return GetParam() == "ws"; }

  NodeUnderTest node_;
};

TEST_P(StopOrdersEndToEnd, WaitOutsideTheBookTriggerOnATradeAndCancel) {
  // This is order 1, a sell of 2 at 100. The two stops below therefore get ids 2 and 3, and
  // exactly 2 units are there to be bought.
  ASSERT_EQ(client("ws", "maker", {"place_order", "BTC-USD", "sell", "limit", "100", "2"}).status(), 0);

  // No trade yet: both stops wait, whatever the book holds.
  const std::string waits = ws() ? "\"status\": \"submitted\",\n  \"message\": \"Order placed successfully\"\n"
                                 : "\"status\": \"OPEN\",\n  \"message\": \"stop order waiting for its trigger\"\n";
  auto stop = trader({"place_order", "BTC-USD", "buy", "stop", "100", "1"});
  EXPECT_EQ(stop.status(), 0) << stop.err;
  EXPECT_EQ(stop.out, "{\n  \"order_id\": 2,\n  " + waits + "}\n");
  EXPECT_EQ(stop.err, "");
  auto stopLimit = trader({"place_order", "BTC-USD", "sell", "stop_limit", "90", "1"});
  EXPECT_EQ(stopLimit.status(), 0) << stopLimit.err;
  EXPECT_EQ(stopLimit.out, "{\n  \"order_id\": 3,\n  " + waits + "}\n");

  // Over WebSocket the words come back in lower case, over gRPC in capitals.
  const Listed buyStop = ws() ? Listed{"buy", "stop", "100", "1"} : Listed{"BUY", "STOP", "100", "1"};
  const Listed sellStopLimit = ws() ? Listed{"sell", "stop_limit", "90", "1"} : Listed{"SELL", "STOP_LIMIT", "90", "1"};
  auto listed = trader({"get_orders"});
  EXPECT_EQ(listed.status(), 0) << listed.err;
  EXPECT_EQ(listed.out, listing({buyStop, sellStopLimit}));

  // The book shows the maker's ask alone: waiting stops are listed for their owner but are not
  // part of the book.
  auto book = client("ws", "watcher", {"get_orderbook", "BTC-USD"});
  EXPECT_EQ(book.status(), 0) << book.err;
  EXPECT_NE(book.out.find("\"asks\": [\n      {\n        \"count\": 1,\n        \"price\": 100,\n        \"size\": 2\n"
                          "      }\n    ],\n    \"bids\": [],\n"),
            std::string::npos)
      << book.out;

  // The taker's trade at 100 triggers the buy stop, which takes the rest.
  ASSERT_EQ(client("ws", "taker", {"place_order", "BTC-USD", "buy", "market", "0", "1"}).status(), 0);
  // The taker bought 1 of the maker's 2 and the triggered stop the other 1. Entry and mark price
  // are both 100, so the pnl is 0.
  auto positions = trader({"get_positions"});
  EXPECT_EQ(positions.status(), 0) << positions.err;
  EXPECT_EQ(positions.out,
            "[\n  {\n    \"symbol\": \"BTC-USD\",\n    \"size\": 1,\n    \"entry_price\": 100,\n"
            "    \"mark_price\": 100,\n    \"pnl\": 0\n  }\n]\n");
  auto emptied = client("ws", "watcher", {"get_orderbook", "BTC-USD"});
  EXPECT_NE(emptied.out.find("\"asks\": [],\n    \"bids\": [],\n"), std::string::npos) << emptied.out;
  // The sell stop at 90 still waits, as the trades were at 100.
  EXPECT_EQ(trader({"get_orders"}).out, listing({sellStopLimit}));

  auto cancelled = trader({"cancel_order", "3"});
  EXPECT_EQ(cancelled.status(), 0) << cancelled.err;
  EXPECT_EQ(trader({"get_orders"}).out, listing({}));
  // Cancelling twice is an error: exit status 1, with the reason on standard error.
  auto again = trader({"cancel_order", "3"});
  EXPECT_EQ(again.status(), 1);
  EXPECT_NE(again.err.find("order 3 is already cancelled"), std::string::npos) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Transports, StopOrdersEndToEnd, ::testing::Values("ws", "grpc"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
