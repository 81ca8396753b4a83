// Order commands over gRPC against an in-process node: what must never be
// taken for a success.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "grpc_fixture.h"
#include "tests/support/session.h"

namespace {

using e2e::runClient;
using Args = std::vector<std::string>;

// Runs the client, as one-shot commands and as a shell, against a gRPC node whose answers are
// scripted in the constructor. A failure can arise in the client before any call, in the node's
// answer, or while the answer is printed, and the tests cover all three. The node records the
// requests it gets, which shows which orders left the client. One-shot failures give status 1,
// while the shell prints them and carries on.
class OrdersGrpc : public ::testing::Test {
 protected:
  OrdersGrpc() {
    // Price 13 is refused by the node; every other order rests.
    node_.placeOrder.answer([](const doded::PlaceOrderRequest& request, doded::PlaceOrderResponse* response) {
      response->set_order_id(request.price() == 13 ? 0 : 7);
      response->set_status(request.price() == 13 ? doded::REJECTED : doded::OPEN);
      response->set_message(request.price() == 13 ? "refused" : "resting");
      // A refused order is still a successful call: the refusal shows only in the REJECTED status,
      // so a client that checked the call result alone would report success.
      return grpc::Status::OK;
    });
    doded::GetOrdersResponse orders;
    // JSON has no infinity, so the call succeeds and get_orders fails only when the answer is
    // printed.
    orders.add_orders()->set_price(INFINITY);
    node_.getOrders.reply(orders);
  }
  Args over(Args args) const {
    args.insert(args.begin(), {"-protocol", "grpc", "-grpc-addr", node_.address()});
    return args;
  }
  grpcfixture::GrpcFixture node_;
};

const std::string kBadSide = "invalid side \"sel\" (use buy or sell)";
const std::string kBadType = "invalid order type \"stop-limit\" (use limit, market, stop or stop_limit)";
const std::string kResting = "{\n  \"order_id\": 7,\n  \"status\": \"OPEN\",\n  \"message\": \"resting\"\n}\n";
const std::string kRejected = "{\n  \"order_id\": 0,\n  \"status\": \"REJECTED\",\n  \"message\": \"refused\"\n}\n";

TEST_F(OrdersGrpc, OneShotRefusalsAndFailures) {
  const e2e::Expected cases[] = {
      {{"place_order", "BTC-USD", "sel", "limit", "50000", "1"}, "", "Error: " + kBadSide + "\n", 1},
      {{"place_order", "BTC-USD", "buy", "stop-limit", "50000", "1"}, "", "Error: " + kBadType + "\n", 1},
      {{"place_order", "BTC-USD", "SELL", "MAR\u212AET", "50000", "1"}, kResting, "", 0},
      {{"place_order", "BTC-USD", "buy", "limit", "13", "1"}, kRejected, "", 1},
      {{"get_orders"}, "", "Error: json: unsupported value: +Inf\n", 1},
  };
  for (const auto& c : cases) e2e::expectRun(runClient(over(c.args)), c);
  // Only the two orders with listed words reached the node.
  const auto requests = node_.placeOrder.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].side(), doded::SELL);
  EXPECT_EQ(requests[0].type(), doded::MARKET);
  EXPECT_EQ(requests[1].price(), 13);
}

TEST_F(OrdersGrpc, ShellRefusalsAndFailures) {
  const std::vector<testsupport::Step> session = {
      {"place_order BTC-USD sel limit 50000 1", "Failed: " + kBadSide + "\n[grpc]> "},
      {"place_order BTC-USD buy stop-limit 50000 1", "Failed: " + kBadType + "\n[grpc]> "},
      {"place_order BTC-USD buy limit 13 1", kRejected + "[grpc]> "},
      {"get_orders", "Failed: json: unsupported value: +Inf\n[grpc]> "},
  };
  const auto run = runClient(over({}), testsupport::inputOf(session));
  // Failed commands do not change the shell's exit status; the end of the input ends it normally.
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testsupport::firstWrongStep(run.out, e2e::banner("grpc") + "> ", session), "");
  // Only the order at price 13 was sent; the two with a bad side or type were refused before a
  // call.
  EXPECT_EQ(node_.placeOrder.requests().size(), 1u);
}

TEST_F(OrdersGrpc, SignalDuringAWaitingCallEndsSilentlyWithStatus0) {
  // The node holds every GetOrders call until the test lets it go.
  auto release = std::make_shared<std::atomic<bool>>(false);
  node_.getOrders.answer([release](const doded::GetOrdersRequest&, doded::GetOrdersResponse*) {
    // Gives up after 1000 * 10 ms, about 10 seconds, so a test that stops early does not leave the
    // handler waiting forever.
    for (int i = 0; i < 1000 && !release->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return grpc::Status::OK;
  });
  // Runs through all 2 * 2 * 5 = 20 children, because the node's request list keeps growing over
  // the whole test.
  size_t calls = 0;
  for (const bool shell : {false, true}) {
    for (int sig : {SIGINT, SIGTERM}) {
      for (int round = 0; round < 5; ++round) {
        const std::string where = std::string(shell ? "shell " : "one-shot ") + std::to_string(sig);
        e2e::ChildProcess child(over(shell ? Args{} : Args{"get_orders"}));
        if (shell) child.writeInput("get_orders\n");
        ++calls;
        // The signal must arrive while the call is waiting. Sent earlier, it could hit the client
        // during start-up and test something else.
        for (int i = 0; i < 1000 && node_.getOrders.requests().size() < calls; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(node_.getOrders.requests().size(), calls) << where;
        child.signal(sig);
        const auto exit = child.finish(std::chrono::seconds(10), false);
        EXPECT_TRUE(exit.exited) << where;
        EXPECT_EQ(exit.status, 0) << where;
        EXPECT_EQ(child.out(), shell ? e2e::banner("grpc") + "> " : "") << where;
        EXPECT_EQ(child.err(), "") << where;
      }
    }
  }
  // Lets the handlers still held for ended clients return, so the node need not wait out their
  // time limit.
  release->store(true);
}

}  // namespace
