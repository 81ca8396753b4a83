/*
 * Repeats the main request, ping and close checks over TLS and tests that the client refuses
 * servers it cannot verify. The fixture servers have their own certificates, so a test that wants
 * to connect first creates a Trust for its server, which must exist before the client dials and
 * stay in scope while it does.
 */
#include <cmath>
#include <cstdlib>

#include "tests/ws/ws_test_support.h"

namespace {

using namespace wstest;
using client::ws::ResponseQueue;
using client::ws::WsClient;
using client::ws::WsMessage;
using wsfixture::Action;
using wsfixture::Actions;

// Trusts the server's certificate for the life of the object.
class Trust {
 public:
  // The variable belongs to the whole process, so one server's certificate is trusted at a time.
  explicit Trust(const wsfixture::Server& server) { ::setenv("SSL_CERT_FILE", server.certificateFile().c_str(), 1); }
  ~Trust() { ::unsetenv("SSL_CERT_FILE"); }
};

wsfixture::Handler answerOrders() {
  return [](const std::string& request) {
    return Actions{Action::send(wsfixture::reply(request, R"("data":{"order_id":5})"))};
  };
}

TEST(WsTls, RequestsAndTheirWireForm) {
  wsfixture::Server server({.handler = answerOrders(), .tls = true});
  Trust trust(server);
  auto client = connect(server);
  ASSERT_TRUE(client);
  auto placed = client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", 50000, 0.1});
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->orderId, 5u);
  EXPECT_TRUE(client->Subscribe({}, "BTC-USD").ok());
  // Infinity has no JSON form, so nothing is sent, but the id req-3 is spent and the cancel below
  // goes out as req-4.
  EXPECT_FALSE(client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", INFINITY, 1}).ok());
  EXPECT_TRUE(client->CancelOrder({}, 3).ok());
  const std::vector<std::string> expected = {
      R"({"order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":50000,"size":0.1},"request_id":"req-1","type":"place_order"})"
      "\n",
      "{\"request_id\":\"req-2\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}\n",
      "{\"orderID\":3,\"request_id\":\"req-4\",\"type\":\"cancel_order\"}\n",
  };
  ASSERT_TRUE(server.waitReceived(expected.size(), 5s));
  EXPECT_EQ(server.received(), expected);
}

TEST(WsTls, PingsCloseFramesAndClose) {
  wsfixture::Server server({.tls = true});
  Trust trust(server);
  auto client = connect(server);
  ASSERT_TRUE(client);
  server.act({Action::ping("tick")});
  EXPECT_TRUE(server.waitPongs(1, 5s));

  FdCapture err(STDERR_FILENO);
  server.act({Action::close(1000, "bye")});
  WsMessage message;
  // The read error has to be on stderr by the time the queue reports Closed, since the text is
  // compared right after.
  EXPECT_EQ(client->Responses().popUntil(std::chrono::steady_clock::now() + 5s, message), ResponseQueue::Pop::Closed);
  EXPECT_EQ(err.text(), "ws read error: websocket: close 1000 (normal): bye\n");

  // The node's close does not count as the client's own: the first Close still succeeds and the
  // second fails.
  EXPECT_TRUE(client->Close().ok());
  EXPECT_FALSE(client->Close().ok());
  auto written = client->Subscribe({}, "BTC-USD");
  ASSERT_FALSE(written.ok());
  auto placed = client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", 1, 1});
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().message, written.error().message);
}

// The first server's certificate is not trusted. The second one's is, but it was issued for
// another name, so trusting it leaves the name as the reason to refuse.
TEST(WsTls, ThePeerIsVerified) {
  wsfixture::Server untrusted({.tls = true});
  wsfixture::Server otherName({.tls = true, .tlsNames = "DNS:other.example"});
  Trust trust(otherName);
  for (const auto* server : {&untrusted, &otherName}) {
    auto client = WsClient::NewWsClient(server->url(), false);
    ASSERT_FALSE(client.ok());
    // rfind with position 0 tests for a prefix, leaving the detail after "tls: " open.
    EXPECT_EQ(client.error().message.rfind("dial failed: tls: ", 0), 0u) << client.error().message;
  }
}

}  // namespace
