/*
 * Tests GrpcClient over real loopback connections, mostly against a GrpcFixture node in the same
 * process. A test scripts the node's answers, calls the client, then checks both the mapped result
 * and the requests the node recorded. Stream tests have to wait until the node lists the stream
 * before pushing, and then wait for the printed text, because updates are printed asynchronously.
 * Other tests use an address where nothing listens, or a client that never connects, to pin down
 * error texts and construction.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/core/manager.h"
#include "client/grpc/grpc_client.h"
#include "tests/fixtures_grpc/grpc_fixture.h"
#include "tests/support/capture.h"

namespace {

using client::rpc::GrpcClient;
using testsupport::Capture;

const client::core::CallContext kCtx;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed construction
// is recorded and yields null, which the caller must not dereference.
std::shared_ptr<GrpcClient> connect(const std::string& address, bool verbose = false) {
  auto made = GrpcClient::NewGrpcClient(address, verbose);
  EXPECT_TRUE(made.ok());
  return made.ok() ? made.value() : nullptr;
}

// An address on which nothing listens: a port that was just free.
std::string deadAddress() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so the system picks a free one and getsockname reads it back.
  // The socket is closed without ever listening, so a later connection is refused unless something
  // else takes the port in between.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Bid prices fall from 100 and ask prices rise from 101, so the sides never cross: three bids are
// 100, 99 and 98, two asks 101 and 102. The printed line shows only how many there are on each
// side.
doded::OrderBookUpdate update(const std::string& symbol, int bids, int asks) {
  doded::OrderBookUpdate u;
  u.set_symbol(symbol);
  for (int i = 0; i < bids; ++i) u.add_bid_updates()->set_price(100 - i);
  for (int i = 0; i < asks; ++i) u.add_ask_updates()->set_price(101 + i);
  return u;
}

class GrpcClientTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so recorded requests and scripts never carry
  // over. A client local to the test body is destroyed before this node.
  grpcfixture::GrpcFixture node;
};

TEST_F(GrpcClientTest, PlaceOrderSendsTheRequestAndMapsTheAnswer) {
  doded::PlaceOrderResponse answer;
  answer.set_order_id(42);
  answer.set_status(doded::FILLED);
  answer.set_message("filled at once");
  node.placeOrder.reply(answer);
  auto client = connect(node.address());

  // The mixed spellings show that letter case is ignored: "STOP_LIMIT" and "Stop" are accepted
  // just like "limit".
  const struct {
    const char* type;
    const char* side;
    doded::OrderType wantType;
    doded::OrderSide wantSide;
  } cases[] = {{"limit", "buy", doded::LIMIT, doded::BUY},
               {"market", "sell", doded::MARKET, doded::SELL},
               {"STOP_LIMIT", "Sell", doded::STOP_LIMIT, doded::SELL},
               {"Stop", "BUY", doded::STOP, doded::BUY}};
  for (const auto& c : cases) {
    auto result = client->PlaceOrder(kCtx, client::core::Order{"BTC-USD", c.side, c.type, 50000, 0.1});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->orderId, 42u);
    EXPECT_EQ(result->status, "FILLED");
    EXPECT_EQ(result->message, "filled at once");
    EXPECT_EQ(result->error, "");
  }
  // The calls ran one after another and the node records in order of arrival, so requests[i]
  // belongs to cases[i].
  const auto requests = node.placeOrder.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    doded::PlaceOrderRequest want;
    want.set_symbol("BTC-USD");
    want.set_type(cases[i].wantType);
    want.set_side(cases[i].wantSide);
    want.set_price(50000);
    want.set_size(0.1);
    // The order passed in has no user; the client itself fills in "default".
    want.set_user_id("default");
    // Comparing the serialized bytes also catches a field that the client set but should have left
    // alone, which checks of single fields would miss.
    EXPECT_EQ(requests[i].SerializeAsString(), want.SerializeAsString()) << requests[i].ShortDebugString();
  }
}

TEST_F(GrpcClientTest, PlaceOrderRefusesUnlistedWordsBeforeSending) {
  auto client = connect(node.address());
  // The last case has two bad words and expects only the complaint about the side, so the side is
  // checked before the type. "stop-limit" is refused because the accepted word has an underscore.
  const struct {
    const char* side;
    const char* type;
    const char* error;
  } cases[] = {{"sel", "limit", "invalid side \"sel\" (use buy or sell)"},
               {"buy", "stop-limit", "invalid order type \"stop-limit\" (use limit, market, stop or stop_limit)"},
               {"short", "iceberg", "invalid side \"short\" (use buy or sell)"}};
  for (const auto& c : cases) {
    auto result = client->PlaceOrder(kCtx, client::core::Order{"BTC-USD", c.side, c.type, 50000, 1});
    ASSERT_FALSE(result.ok()) << c.side << " " << c.type;
    EXPECT_EQ(result.error().message, c.error);
  }
  // The node would have recorded any request, even one it answered with an error, so an empty list
  // proves the refusal happened in the client.
  EXPECT_TRUE(node.placeOrder.requests().empty());
}

TEST_F(GrpcClientTest, PlaceOrderStatusTexts) {
  auto client = connect(node.address());
  // A status with a name comes back as that name, and the numbers 7 and -1 come back as plain
  // decimal text. The order id is left unset in the answer and so reads as 0.
  for (const auto& [number, text] : std::vector<std::pair<int, std::string>>{{0, "OPEN"}, {7, "7"}, {-1, "-1"}}) {
    doded::PlaceOrderResponse answer;
    answer.set_status(static_cast<doded::OrderStatus>(number));
    node.placeOrder.reply(answer);
    auto result = client->PlaceOrder(kCtx, client::core::Order{"X", "buy", "limit", 1, 1});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->status, text);
    EXPECT_EQ(result->orderId, 0u);
  }
}

// The node keeps orders and positions per user: every request names the
// client's one user.
TEST_F(GrpcClientTest, EveryRequestCarriesTheUser) {
  auto client = connect(node.address());
  ASSERT_TRUE(client->PlaceOrder(kCtx, client::core::Order{"X", "buy", "limit", 1, 1}).ok());
  // This answer must be scripted: an empty response has success false, which the client turns into
  // an error. The other calls succeed with the default empty response.
  doded::CancelOrderResponse cancelled;
  cancelled.set_success(true);
  node.cancelOrder.reply(cancelled);
  ASSERT_TRUE(client->CancelOrder(kCtx, 1).ok());
  ASSERT_TRUE(client->GetOrders(kCtx).ok());
  ASSERT_TRUE(client->GetPositions(kCtx).ok());
  EXPECT_EQ(node.placeOrder.requests().at(0).user_id(), "default");
  EXPECT_EQ(node.cancelOrder.requests().at(0).user_id(), "default");
  EXPECT_EQ(node.getOrders.requests().at(0).user_id(), "default");
  EXPECT_EQ(node.getPositions.requests().at(0).user_id(), "default");
}

TEST_F(GrpcClientTest, CancelOrder) {
  auto client = connect(node.address());
  const struct {
    bool success;
    const char* message;
    const char* error;  // null for success
  } cases[] = {{true, "cancelled", nullptr},
               {false, "unknown order", "cancel failed: unknown order"},
               {false, "", "cancel failed: "}};
  // A refusal is an OK call whose response says success false, so the error has the "cancel
  // failed: " prefix and no status text. With an empty message the prefix stands alone, including
  // its trailing space.
  for (const auto& c : cases) {
    doded::CancelOrderResponse answer;
    answer.set_success(c.success);
    answer.set_message(c.message);
    node.cancelOrder.reply(answer);
    // The largest unsigned 64-bit value, 2^64 - 1, would be altered by a detour through a signed
    // or floating-point type in the expected request.
    auto result = client->CancelOrder(kCtx, 18446744073709551615ull);
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result.ok());
    }
  }
  const auto requests = node.cancelOrder.requests();
  // Refused cancellations count too, since the refusal comes from the node.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].order_id(), 18446744073709551615ull);
  EXPECT_EQ(requests[0].user_id(), "default");
}

TEST_F(GrpcClientTest, GetOrdersAndPositions) {
  auto client = connect(node.address());
  // Nothing is scripted yet, so the node answers with empty lists. The client reports these as
  // success with no value, which is distinct from a list of length zero.
  auto none = client->GetOrders(kCtx);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto noPositions = client->GetPositions(kCtx);
  ASSERT_TRUE(noPositions.ok());
  EXPECT_FALSE(noPositions->has_value());

  doded::GetOrdersResponse orders;
  auto* first = orders.add_orders();
  first->set_order_id(7);
  first->set_symbol("ETH-USD");
  first->set_side(doded::SELL);
  first->set_type(doded::STOP_LIMIT);
  first->set_price(3000);
  first->set_size(2);
  first->set_filled(1);
  // Only the symbol is set here. Side and type keep their zero values, which must come out as
  // "BUY" and "LIMIT" in the checks below.
  orders.add_orders()->set_symbol("BTC-USD");
  node.getOrders.reply(orders);
  auto listed = client->GetOrders(kCtx);
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE(listed->has_value());
  ASSERT_EQ(listed.value()->size(), 2u);
  const client::core::Order& a = listed.value()->at(0);
  EXPECT_EQ(a.symbol, "ETH-USD");
  EXPECT_EQ(a.side, "SELL");
  EXPECT_EQ(a.type, "STOP_LIMIT");
  EXPECT_EQ(a.price, 3000);
  EXPECT_EQ(a.size, 2);
  EXPECT_EQ(listed.value()->at(1).side, "BUY");
  EXPECT_EQ(listed.value()->at(1).type, "LIMIT");

  doded::GetPositionsResponse positions;
  auto* p = positions.add_positions();
  p->set_symbol("BTC-USD");
  p->set_size(1.5);
  p->set_entry_price(100);
  p->set_mark_price(110);
  p->set_pnl(15);
  p->set_margin(99);
  node.getPositions.reply(positions);
  auto held = client->GetPositions(kCtx);
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(held.value()->size(), 1u);
  const client::core::Position& pos = held.value()->at(0);
  EXPECT_EQ(pos.symbol, "BTC-USD");
  EXPECT_EQ(pos.size, 1.5);
  EXPECT_EQ(pos.entryPrice, 100);
  EXPECT_EQ(pos.markPrice, 110);
  EXPECT_EQ(pos.pnl, 15);

  // The recorded requests include the earlier call that returned nothing, so both calls are
  // checked.
  for (const auto& request : node.getOrders.requests()) {
    doded::GetOrdersRequest want;
    want.set_user_id("default");
    EXPECT_EQ(request.SerializeAsString(), want.SerializeAsString());
  }
  for (const auto& request : node.getPositions.requests()) EXPECT_EQ(request.user_id(), "default");
}

TEST_F(GrpcClientTest, FailedCallsCarryTheStatusText) {
  auto client = connect(node.address());
  const struct {
    grpc::Status status;
    const char* text;
  } statuses[] = {
      {grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours"),
       "rpc error: code = PermissionDenied desc = not yours"},
      {grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad symbol"),
       "rpc error: code = InvalidArgument desc = bad symbol"},
      {grpc::Status(static_cast<grpc::StatusCode>(20), "odd"), "rpc error: code = Code(20) desc = odd"},
  };
  // Each fail() replaces the script of the round before, so one client and one node serve all
  // three statuses. Every operation must put its own method name in front of the same status text.
  for (const auto& s : statuses) {
    node.placeOrder.fail(s.status);
    node.cancelOrder.fail(s.status);
    node.getOrders.fail(s.status);
    node.getPositions.fail(s.status);
    node.ping.fail(s.status);
    node.getNodeInfo.fail(s.status);
    const std::string text = s.text;
    auto placed = client->PlaceOrder(kCtx, client::core::Order{"X", "buy", "limit", 1, 1});
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().message, "grpc PlaceOrder failed: " + text);
    auto cancelled = client->CancelOrder(kCtx, 1);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().message, "grpc CancelOrder failed: " + text);
    auto orders = client->GetOrders(kCtx);
    ASSERT_FALSE(orders.ok());
    EXPECT_EQ(orders.error().message, "grpc GetOrders failed: " + text);
    auto positions = client->GetPositions(kCtx);
    ASSERT_FALSE(positions.ok());
    EXPECT_EQ(positions.error().message, "grpc GetPositions failed: " + text);
    auto ping = client->Ping(kCtx);
    ASSERT_FALSE(ping.ok());
    EXPECT_EQ(ping.error().message, "grpc Ping failed: " + text);
    auto info = client->GetNodeInfo(kCtx);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message, "grpc GetNodeInfo failed: " + text);
  }
}

TEST(GrpcClientUnreachable, EveryOperationFailsWithUnavailable) {
  auto client = connect(deadAddress());
  const std::string status = "rpc error: code = Unavailable desc = ";
  // rfind with position 0 matches only at the start, so this is a prefix test. The description
  // after "desc = " comes from the gRPC library and may vary, so it is left open.
  const auto expectUnavailable = [&](const base::Error& error, const std::string& prefix) {
    EXPECT_EQ(error.message.rfind(prefix + status, 0), 0u) << error.message;
  };
  auto placed = client->PlaceOrder(kCtx, client::core::Order{"X", "buy", "limit", 1, 1});
  ASSERT_FALSE(placed.ok());
  expectUnavailable(placed.error(), "grpc PlaceOrder failed: ");
  // A failed connection has to surface from Subscribe itself and not later from the reader, even
  // though a successful Subscribe does not wait for an update.
  auto subscribed = client->Subscribe(kCtx, "BTC-USD");
  ASSERT_FALSE(subscribed.ok());
  expectUnavailable(subscribed.error(), "grpc StreamOrderBook failed: ");
  auto ping = client->Ping(kCtx);
  ASSERT_FALSE(ping.ok());
  expectUnavailable(ping.error(), "grpc Ping failed: ");
  auto info = client->GetNodeInfo(kCtx);
  ASSERT_FALSE(info.ok());
  expectUnavailable(info.error(), "grpc GetNodeInfo failed: ");
  auto orders = client->GetOrders(kCtx);
  ASSERT_FALSE(orders.ok());
  expectUnavailable(orders.error(), "grpc GetOrders failed: ");
}

TEST(GrpcClientConstruction, ContactsNothingAndFillsTheManager) {
  // A name that cannot resolve: construction still succeeds.
  auto client = connect("unresolvable.invalid:1");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Protocol(), "grpc");

  client::core::ClientManager manager;
  // The manager starts without a gRPC client. ConnectGrpc installs one and also makes it the
  // active client, and it succeeds without needing a server at that address.
  EXPECT_EQ(client::rpc::GrpcClientOf(manager), nullptr);
  ASSERT_TRUE(client::rpc::ConnectGrpc(manager, "localhost:1", false).ok());
  ASSERT_NE(client::rpc::GrpcClientOf(manager), nullptr);
  EXPECT_EQ(manager.Active(), manager.GrpcClient());
  EXPECT_EQ(manager.Active()->Protocol(), "grpc");
  EXPECT_TRUE(manager.Close().ok());
}

TEST_F(GrpcClientTest, VerboseLines) {
  doded::PlaceOrderResponse answer;
  answer.set_order_id(9);
  answer.set_message("ok");
  node.placeOrder.reply(answer);
  // success stays false, so the client returns an error, yet the response line is still logged
  // because the call itself went through.
  doded::CancelOrderResponse refused;
  refused.set_message("too late");
  node.cancelOrder.reply(refused);
  doded::GetOrdersResponse orders;
  orders.add_orders();
  orders.add_orders();
  node.getOrders.reply(orders);
  // Connected as verbose, so requests and responses are logged.
  auto client = connect(node.address(), true);

  Capture out;
  ASSERT_TRUE(client->PlaceOrder(kCtx, client::core::Order{"BTC-USD", "sell", "market", 0, 0.5}).ok());
  EXPECT_FALSE(client->CancelOrder(kCtx, 9).ok());
  ASSERT_TRUE(client->GetOrders(kCtx).ok());
  ASSERT_TRUE(client->GetPositions(kCtx).ok());
  ASSERT_TRUE(client->GetNodeInfo(kCtx).ok());
  // A failed call logs its request but no response line, so the expected text ends with a ">>"
  // line.
  node.placeOrder.fail(grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  EXPECT_FALSE(client->PlaceOrder(kCtx, client::core::Order{"ETH-USD", "buy", "limit", 2, 1}).ok());
  out.restore();
  // Fields at their zero value are left out of the text. The market order with price 0 shows no
  // price, and the last order shows neither type nor side because limit and buy are the zero
  // values. Lists are logged as a count only, and GetNodeInfo adds no line.
  EXPECT_EQ(out.text(),
            ">> gRPC PlaceOrder: symbol:\"BTC-USD\" type:MARKET side:SELL size:0.5 user_id:\"default\"\n"
            "<< gRPC Response: order_id:9 message:\"ok\"\n"
            ">> gRPC CancelOrder: order_id:9 user_id:\"default\"\n"
            "<< gRPC Response: message:\"too late\"\n"
            ">> gRPC GetOrders: user_id:\"default\"\n"
            "<< gRPC Response: 2 orders\n"
            ">> gRPC GetPositions: user_id:\"default\"\n"
            "<< gRPC Response: 0 positions\n"
            ">> gRPC PlaceOrder: symbol:\"ETH-USD\" price:2 size:1 user_id:\"default\"\n");
}

TEST_F(GrpcClientTest, PingAndNodeInfo) {
  // Sends the request's timestamp back, as a real answer would, and gives a message that the
  // verbose line must show.
  node.ping.answer([](const doded::PingRequest& request, doded::PingResponse* response) {
    response->set_timestamp(request.timestamp());
    response->set_message("pong");
    return grpc::Status::OK;
  });
  doded::NodeInfo info;
  info.set_node_id("node-7");
  info.set_block_height(1200);
  node.getNodeInfo.reply(info);
  auto quiet = connect(node.address());
  auto chatty = connect(node.address(), true);

  Capture out;
  // The two clock readings enclose the whole call. The latency must be above zero and at most
  // after - before, and the timestamp sent must lie between the two, all in nanoseconds. A
  // timestamp in milliseconds would fall far below the lower bound.
  const auto before = std::chrono::system_clock::now();
  auto latency = quiet->Ping(kCtx);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(latency.ok());
  EXPECT_GT(latency.value(), 0);
  EXPECT_LE(latency.value(), std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count());
  const int64_t sent = node.ping.requests().at(0).timestamp();
  EXPECT_GE(sent, std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count());
  EXPECT_LE(sent, std::chrono::duration_cast<std::chrono::nanoseconds>(after.time_since_epoch()).count());
  // Uses the verbose client on purpose, so the empty output checked below covers GetNodeInfo as
  // well as the quiet ping.
  auto got = chatty->GetNodeInfo(kCtx);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->SerializeAsString(), info.SerializeAsString());
  EXPECT_EQ(out.sofar(), "");  // neither a quiet ping nor node info logs anything
  ASSERT_TRUE(chatty->Ping(kCtx).ok());
  out.restore();
  const std::string text = out.text();
  // The latency differs from run to run, so only the fixed start, the closing bracket and the
  // single newline are checked.
  EXPECT_EQ(text.rfind("Ping response: pong (latency: ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), ")\n");
  EXPECT_EQ(Capture::occurrences(text, "\n"), 1u);
}

TEST_F(GrpcClientTest, SubscribeReturnsBeforeAnyUpdateAndPrintsEach) {
  auto client = connect(node.address());
  Capture out;
  // The node sends nothing at all until the first push, not even the initial metadata, so a client
  // that waited for a header would block here.
  ASSERT_TRUE(client->Subscribe(kCtx, "BTC-USD").ok());
  // Subscribe can return before the node's handler has listed the stream, and a push reaches only
  // listed streams. Without this wait the updates could be lost.
  ASSERT_TRUE(node.waitForOpenStreams(1));
  EXPECT_EQ(out.sofar(), "");
  node.pushUpdate(update("BTC-USD", 3, 0));
  // The empty symbol shows that the printed name is taken from the update and not from the
  // subscription: the line reads "OrderBook []".
  node.pushUpdate(update("", 1, 2));
  // Printing happens asynchronously, so both lines are awaited before the stream is ended and the
  // capture is stopped.
  ASSERT_TRUE(out.waitFor("\n", 2));
  node.endStreams(grpc::Status::OK);
  ASSERT_TRUE(node.waitForNoStreams());
  out.restore();
  EXPECT_EQ(out.text(), "OrderBook [BTC-USD]: bids=3 asks=0\nOrderBook []: bids=1 asks=2\n");
  const auto requests = node.streamRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].symbol(), "BTC-USD");
  // The caller gives only a symbol; the depth of 20 is the client's own choice.
  EXPECT_EQ(requests[0].depth(), 20);
}

TEST_F(GrpcClientTest, StreamEndsAreReportedOnlyWhenVerbose) {
  const struct {
    bool verbose;
    grpc::Status end;
    const char* line;
  } cases[] = {
      {true, grpc::Status::OK, "stream ended: EOF\n"},
      {true, grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown symbol"),
       "stream ended: rpc error: code = NotFound desc = unknown symbol\n"},
      {false, grpc::Status::OK, ""},
      {false, grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown symbol"), ""},
  };
  for (const auto& c : cases) {
    // A new client per case, as the verbose setting is fixed when it is made.
    auto client = connect(node.address(), c.verbose);
    Capture out;
    ASSERT_TRUE(client->Subscribe(kCtx, "ETH-USD").ok());
    ASSERT_TRUE(node.waitForOpenStreams(1));
    // The node sends queued events in order, so the update is certain to arrive before the end of
    // the stream.
    node.pushUpdate(update("ETH-USD", 1, 1));
    node.endStreams(c.end);
    // The node is shared by all cases. A stream left over from this round would satisfy the next
    // round's wait for one open stream too early.
    ASSERT_TRUE(node.waitForNoStreams());
    // For the first case this gives three lines: the request, "OrderBook [ETH-USD]: bids=1 asks=1"
    // and "stream ended: EOF". A quiet client prints only the middle one.
    const std::string want = std::string(c.verbose ? ">> gRPC StreamOrderBook: symbol:\"ETH-USD\" depth:20\n" : "") +
                             "OrderBook [ETH-USD]: bids=1 asks=1\n" + c.line;
    ASSERT_TRUE(out.waitFor(want));
    client.reset();  // joins the finished reader
    out.restore();
    // The wait above is met as soon as the wanted text appears. This exact comparison follows the
    // join, so it also catches an end line that a quiet client should not print.
    EXPECT_EQ(out.text(), want);
  }
}

TEST_F(GrpcClientTest, TwoSubscriptionsPrintEveryUpdateTwice) {
  auto client = connect(node.address());
  Capture out;
  ASSERT_TRUE(client->Subscribe(kCtx, "BTC-USD").ok());
  ASSERT_TRUE(client->Subscribe(kCtx, "BTC-USD").ok());
  // Subscribing twice to one symbol must open two separate streams. Both have to be listed before
  // the push, or only one line would be printed.
  ASSERT_TRUE(node.waitForOpenStreams(2));
  node.pushUpdate(update("BTC-USD", 2, 5));
  ASSERT_TRUE(out.waitFor("OrderBook [BTC-USD]: bids=2 asks=5\n", 2));
  out.restore();
  EXPECT_EQ(out.text(), "OrderBook [BTC-USD]: bids=2 asks=5\nOrderBook [BTC-USD]: bids=2 asks=5\n");
}

TEST_F(GrpcClientTest, CloseCancelsStreamsAndFailsLaterCalls) {
  auto client = connect(node.address(), true);
  Capture out;
  ASSERT_TRUE(client->Subscribe(kCtx, "BTC-USD").ok());
  ASSERT_TRUE(node.waitForOpenStreams(1));
  ASSERT_TRUE(client->Close().ok());
  // The node learns of the cancellation by polling, so its stream ends shortly after Close
  // returns.
  ASSERT_TRUE(node.waitForNoStreams());
  // The node dropping its stream says nothing about the client's output, so the line needs its own
  // wait. It is printed only because this client is verbose.
  ASSERT_TRUE(out.waitFor("stream ended: rpc error: code = Canceled"));
  out.restore();

  // The closed client still returns ordinary errors with the usual prefix, and Subscribe fails at
  // once without starting a stream.
  auto placed = client->PlaceOrder(kCtx, client::core::Order{"X", "buy", "limit", 1, 1});
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().message.rfind("grpc PlaceOrder failed: rpc error: code = Canceled desc = ", 0), 0u);
  auto subscribed = client->Subscribe(kCtx, "BTC-USD");
  ASSERT_FALSE(subscribed.ok());
  EXPECT_EQ(subscribed.error().message.rfind("grpc StreamOrderBook failed: rpc error: code = Canceled", 0), 0u);
  EXPECT_FALSE(client->Close().ok());  // a second close reports the closed channel
}

// The node never ends these streams itself, so leaving the inner scope at all shows that
// destroying the client stops its readers. The final wait then confirms that the node saw all
// three calls end, within its default limit of five seconds.
TEST_F(GrpcClientTest, DestructionWithOpenStreamsDoesNotHang) {
  {
    auto client = connect(node.address());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Subscribe(kCtx, "S" + std::to_string(i)).ok());
    ASSERT_TRUE(node.waitForOpenStreams(3));
  }
  EXPECT_TRUE(node.waitForNoStreams());
}

}  // namespace
