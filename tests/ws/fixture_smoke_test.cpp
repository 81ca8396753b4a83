/*
 * Checks one place_order round trip, so that a broken fixture shows here first: the scripted
 * answer reaches the client and the request is recorded.
 */
#include "tests/ws/ws_test_support.h"

namespace {

using namespace wstest;

TEST(WsFixture, AnswersAndRecords) {
  wsfixture::Server server({.handler = [](const std::string& request) {
    return wsfixture::Actions{wsfixture::Action::send(wsfixture::reply(request, R"("data":{"order_id":42})"))};
  }});
  auto client = connect(server);
  ASSERT_TRUE(client);
  auto placed = client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", 50000, 0.1});
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->orderId, 42u);
  ASSERT_TRUE(server.waitReceived(1, 5s));
  // Compared byte for byte, including key order and the final newline.
  EXPECT_EQ(
      server.received()[0],
      R"({"order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":50000,"size":0.1},"request_id":"req-1","type":"place_order"})"
      "\n");
}

}  // namespace
