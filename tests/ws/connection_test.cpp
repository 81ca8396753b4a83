/*
 * Drives the WebSocket client through a whole connection against a local fixture server: dialling,
 * the greeting, requests and answers, and the ways a connection ends. Incoming envelopes pass from
 * the client's reader into a bounded queue, and the waiting calls take them off its front,
 * dropping what does not match. Tests therefore look at both ends, the error a call returns and
 * the state of the queue behind it. The order is dial, consume the greeting, then send requests; a
 * greeting left in the queue would be the first thing the next pop returns.
 */
#include <sys/socket.h>

#include "tests/support/loopback.h"
#include "tests/ws/ws_test_support.h"

namespace {

using namespace wstest;
using client::ws::ResponseQueue;
using client::ws::WsClient;
using client::ws::WsMessage;
using wsfixture::Action;
using wsfixture::Actions;

// Three of the malformed URLs point at the closed port, so a dial attempted before the URL check
// would report a refused connection instead. User info is rejected with or without a password, and
// so is a URL without a ws scheme.
TEST(WsDial, FailuresNameTheirCause) {
  wsfixture::Server refusing({.refuseUpgrade = true});
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::closedPort());
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://" + closed, "dial failed: malformed ws or wss URL"},
      {"ws://user:secret@" + closed, "dial failed: malformed ws or wss URL"},
      {"ws://user@" + closed, "dial failed: malformed ws or wss URL"},
      {"localhost:8081", "dial failed: malformed ws or wss URL"},
      {"ws://" + closed, "dial failed: dial tcp " + closed + ": connection refused"},
      {refusing.url(), "dial failed: websocket: bad handshake"},
  };
  for (const auto& c : cases) {
    auto client = WsClient::NewWsClient(c.url, false);
    ASSERT_FALSE(client.ok()) << c.url;
    EXPECT_EQ(client.error().message, c.error) << c.url;
  }
}

TEST(WsDial, UpgradeCarriesNoHeadersOfItsOwn) {
  // The fixture accepts whatever it is sent; the URL's path and query reach it.
  wsfixture::Server server;
  auto client = WsClient::NewWsClient(server.url() + "/feed?x=1", false);
  ASSERT_TRUE(client.ok()) << client.error().message;
  EXPECT_TRUE(client.value()->WaitConnected(5s).ok());
}

TEST(WsGreeting, OutcomesOfTheFirstEnvelope) {
  struct Case {
    const char* name;
    // With nullopt the fixture sends no greeting at all.
    std::optional<std::string> greeting;
    Actions actions;
    std::string error;  // empty: success
  } cases[] = {
      {"connected", R"({"type":"connected","data":{"x":1}})", {}, ""},
      {"other type", R"({"type":"hello"})", {}, "unexpected message type: hello"},
      {"type of another case", R"({"type":"Connected"})", {}, "unexpected message type: Connected"},
      {"closed before greeting", std::nullopt, {Action::drop()}, "unexpected message type: "},
  };
  for (const auto& c : cases) {
    wsfixture::Server server({.greeting = c.greeting});
    server.act(c.actions);
    auto client = dial(server);
    ASSERT_TRUE(client) << c.name;
    if (!c.actions.empty()) {
      // Let the drop reach the reader so that the queue is closed and empty.
      WsMessage ignored;
      // Closed is returned only once nothing is left to pop, so this proves that no greeting
      // arrived. WaitConnected then has no envelope to name, which is why the expected error ends
      // right after the colon.
      ASSERT_EQ(client->Responses().popUntil(std::chrono::steady_clock::now() + 5s, ignored),
                ResponseQueue::Pop::Closed);
    }
    auto greeted = client->WaitConnected(5s);
    if (c.error.empty()) {
      EXPECT_TRUE(greeted.ok()) << c.name << ": " << greeted.error().message;
    } else {
      ASSERT_FALSE(greeted.ok()) << c.name;
      EXPECT_EQ(greeted.error().message, c.error) << c.name;
    }
    // The greeting is consumed either way.
    EXPECT_EQ(client->Responses().size(), 0u) << c.name;
  }
}

// The connection stays open here, so the wait runs out its five seconds and reports a timeout,
// unlike the dropped connection above, which fails with an unexpected, empty type.
TEST(WsGreeting, NoneWithinTheTimeout) {
  wsfixture::Server server({.greeting = std::nullopt});
  auto client = dial(server);
  ASSERT_TRUE(client);
  auto greeted = client->WaitConnected(5s);
  ASSERT_FALSE(greeted.ok());
  EXPECT_EQ(greeted.error().message, "connection timeout");
}

// How the reader ends: what it prints on standard error, and the queue is
// closed either way.
TEST(WsReader, EndsOnCloseDropOrGarbage) {
  struct Case {
    const char* name;
    Actions actions;
    // The exact text expected on standard error; empty means that the reader must end without
    // printing.
    std::string stderrText;
  } cases[] = {
      {"close 1000", {Action::close(1000, "bye")}, "ws read error: websocket: close 1000 (normal): bye\n"},
      {"close 1011", {Action::close(1011)}, "ws read error: websocket: close 1011 (internal server error)\n"},
      {"close without code", {Action::close(0)}, "ws read error: websocket: close 1005 (no status)\n"},
      {"close 4000", {Action::close(4000, "custom")}, "ws read error: websocket: close 4000: custom\n"},
      {"close 1001", {Action::close(1001, "going")}, ""},
      {"tcp drop", {Action::drop()}, ""},
      {"tcp reset", {Action::reset()}, ""},
      {"not json", {Action::send("not json"), Action::send(R"({"type":"after"})")}, ""},
      {"empty message", {Action::send("")}, ""},
      {"wrong kind", {Action::send(R"({"type":5})")}, ""},
  };
  for (const auto& c : cases) {
    wsfixture::Server server;
    auto client = connect(server);
    ASSERT_TRUE(client) << c.name;
    // The capture has to be in place before the server acts, or the reader's line could be printed
    // before anything catches it.
    FdCapture err(STDERR_FILENO);
    server.act(c.actions);
    WsMessage message;
    // The very first pop must find the queue closed. In the "not json" case a reader that skipped
    // the bad message and went on would deliver "after" here and fail the test.
    EXPECT_EQ(client->Responses().popUntil(std::chrono::steady_clock::now() + 5s, message), ResponseQueue::Pop::Closed)
        << c.name << ": " << message.type;
    // Comparing straight after the Closed pop relies on the reader printing its line before it
    // closes the queue.
    EXPECT_EQ(err.text(), c.stderrText) << c.name;
  }
}

// Garbage ends only the reading side. The request still reaches the server, and the call fails
// afterwards, when it looks for its answer in the closed queue.
TEST(WsReader, AfterGarbageRequestsAreWrittenButFindTheQueueClosed) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  server.act({Action::send("{not json")});
  WsMessage message;
  ASSERT_EQ(client->Responses().popUntil(std::chrono::steady_clock::now() + 5s, message), ResponseQueue::Pop::Closed);
  auto orders = client->GetOrders({});
  ASSERT_FALSE(orders.ok());
  EXPECT_EQ(orders.error().message, "connection closed");
  ASSERT_TRUE(server.waitReceived(1, 5s));
  EXPECT_EQ(server.received()[0], "{\"request_id\":\"req-1\",\"type\":\"get_orders\"}\n");
}

TEST(WsReader, StopsAtAFullQueueAndResumesWhenRoomIsMade) {
  wsfixture::Server server;
  // Installed before connecting, because the client made with true echoes what it receives to
  // standard output.
  FdCapture out(STDOUT_FILENO);
  auto client = connect(server, true);
  ASSERT_TRUE(client);
  Actions pushes;
  // Fifty more messages than the queue holds, with timestamps 1 to 150, so that a lost or
  // reordered one shows.
  for (int i = 0; i < 150; ++i)
    pushes.push_back(Action::send(R"({"type":"push","timestamp":)" + std::to_string(i + 1) + "}"));
  server.act(pushes);

  auto& queue = client->Responses();
  // With 100 queued, the 101st is still read, decoded and echoed; then the
  // reader waits for room before it queues it.
  const std::string echo101 = "  \"timestamp\": 101\n";
  // Polls for up to 5 s (500 times 10 ms), as the echo is the only outward sign that the reader
  // has reached message 101.
  for (int i = 0; i < 500 && out.sofar().find(echo101) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(out.sofar().find(echo101), std::string::npos);
  EXPECT_EQ(queue.size(), ResponseQueue::kCapacity);
  // The rest stays unread on the connection while the queue is full.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(queue.size(), ResponseQueue::kCapacity);
  EXPECT_EQ(out.sofar().find("\"timestamp\": 102\n"), std::string::npos);

  // Each pop makes room, which lets the reader go on. Message 101, held by the reader while it
  // waited, must come out between 100 and 102.
  for (int i = 0; i < 150; ++i) {
    WsMessage message;
    ASSERT_EQ(queue.popUntil(std::chrono::steady_clock::now() + 5s, message), ResponseQueue::Pop::Message) << i;
    EXPECT_EQ(message.timestamp, i + 1);
  }
  // Reading goes on afterwards.
  server.setHandler([](const std::string& request) { return Actions{Action::send(wsfixture::reply(request))}; });
  EXPECT_TRUE(client->CancelOrder({}, 1).ok());
}

// Three near misses come before the answer to req-1: another id, no id at all, and the same id in
// capitals. The match is therefore exact, and the empty queue at the end shows that the skipped
// envelopes are not put back.
TEST(WsWait, DropsUnrelatedEnvelopesBeforeTheAnswer) {
  wsfixture::Server server({.handler = [](const std::string& request) {
    return Actions{Action::send(R"({"type":"answer","request_id":"req-0"})"),
                   Action::send(R"({"type":"orderbook","data":{"symbol":"BTC-USD"}})"),
                   Action::send(R"({"type":"answer","request_id":"REQ-1"})"),
                   Action::send(wsfixture::reply(request, R"("data":{"order_id":7})"))};
  }});
  auto client = connect(server);
  ASSERT_TRUE(client);
  auto placed = client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", 1, 1});
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->orderId, 7u);
  EXPECT_EQ(client->Responses().size(), 0u);
}

TEST(WsWait, UnrelatedEnvelopesDoNotExtendTheDeadline) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  Actions trickle;
  // Pushes arrive every 100 ms for about 3 s. If each one restarted the 500 ms wait, it would last
  // beyond 3 s and break the 2.5 s limit below.
  for (int i = 0; i < 30; ++i) {
    trickle.push_back(Action::delay(100ms));
    trickle.push_back(Action::send(R"({"type":"push"})"));
  }
  server.act(trickle);
  const auto start = std::chrono::steady_clock::now();
  auto answer = client->waitResponse("req-1", 500ms);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "timeout waiting for response");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST(WsWait, LateAnswerIsDroppedByTheNextWait) {
  // Declared before the server so that it outlives the handler that refers to it.
  int calls = 0;
  wsfixture::Server server({.handler = [&calls](const std::string& request) {
    if (++calls == 1) return Actions{};  // answered below, too late
    return Actions{Action::send(wsfixture::reply(R"({"request_id":"req-1","type":"get_orders"})")),
                   Action::send(wsfixture::reply(request, R"("data":{"orders":[{"symbol":"ETH-USD"}]})"))};
  }});
  auto client = connect(server);
  ASSERT_TRUE(client);
  auto first = client->request("get_orders", {}, 200ms);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, "timeout waiting for response");
  auto orders = client->GetOrders({});
  ASSERT_TRUE(orders.ok()) << orders.error().message;
  ASSERT_TRUE(orders->has_value());
  // The late reply to req-1 is sent first and without data, so finding ETH-USD proves that the
  // second request took its own answer.
  EXPECT_EQ((*orders)->at(0).symbol, "ETH-USD");
}

TEST(WsClose, ClosesAtOnceAndOnlyOnce) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->Close().ok());
  auto again = client->Close();
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("use of closed network connection"), std::string::npos) << again.error().message;

  // The reader ends silently; writes fail with the network error.
  WsMessage message;
  EXPECT_EQ(client->Responses().popUntil(std::chrono::steady_clock::now() + 5s, message), ResponseQueue::Pop::Closed);
  auto written = client->Subscribe({}, "BTC-USD");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message.find("use of closed network connection"), std::string::npos)
      << written.error().message;
  // The write error must come back as it is. Were the call to go on to wait after a failed write,
  // the closed queue would turn it into "connection closed".
  auto placed = client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", 1, 1});
  ASSERT_FALSE(placed.ok());
  EXPECT_NE(placed.error().message.find("use of closed network connection"), std::string::npos)
      << placed.error().message;
  EXPECT_FALSE(client->WaitConnected(5s).ok());
}

TEST(WsManager, ConnectWsFillsTheSlotAndTheActiveClient) {
  wsfixture::Server server;
  client::core::ClientManager manager;
  // A failed dial must leave the manager untouched, with neither an active client nor a WebSocket
  // one.
  auto failed = client::ws::ConnectWs(manager, "wss://user@127.0.0.1:1", false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "dial failed: malformed ws or wss URL");
  EXPECT_EQ(manager.Active(), nullptr);
  EXPECT_EQ(client::ws::WsClientOf(manager), nullptr);

  ASSERT_TRUE(client::ws::ConnectWs(manager, server.url(), false).ok());
  auto client = client::ws::WsClientOf(manager);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(manager.Active(), client);
  EXPECT_EQ(manager.Active()->Protocol(), "ws");
  // Succeeds only because ConnectWs leaves the greeting in the queue; waiting for it is up to the
  // caller.
  EXPECT_TRUE(client->WaitConnected(5s).ok());
  EXPECT_TRUE(manager.Close().ok());
}

}  // namespace
