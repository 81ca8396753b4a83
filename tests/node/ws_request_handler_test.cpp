// The WebSocket requests without a socket: each row a request of one
// connection, in order, and the exact replies it gets.
#include "node/ws/request_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace {

using node::ws::ConnectionState;
using node::ws::Reply;
using node::ws::RequestHandler;

struct Row {
  std::string request;
  std::vector<std::string> replies;  // answers as sent; "subscribe SYMBOL" for a subscription
};

std::vector<std::string> run(const RequestHandler& handler, ConnectionState& state, const std::string& text) {
  auto parsed = json::parseFirst(text);
  EXPECT_TRUE(parsed && parsed->asObject() != nullptr) << text;
  if (!parsed || parsed->asObject() == nullptr) return {};
  std::vector<Reply> replies;
  handler.handle(*parsed->asObject(), state, replies);
  std::vector<std::string> out;
  for (const Reply& reply : replies) {
    out.push_back(reply.kind == Reply::Kind::Subscribe ? "subscribe " + reply.text : reply.text);
  }
  return out;
}

void expectRows(const RequestHandler& handler, ConnectionState& state, const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(run(handler, state, row.request), row.replies) << row.request;
}

const std::vector<std::string> kMarkets{"BTC-USD", "ETH-USD"};

TEST(WsRequestHandler, AnswersEachRequestOfAConnection) {
  node::engine::SharedEngine engine(kMarkets);
  RequestHandler handler(engine, {}, kMarkets);
  ConnectionState state;
  expectRows(
      handler, state,
      {
          {R"({"request_id":7})", {"{\"type\":\"error\",\"request_id\":7,\"error\":\"missing message type\"}\n"}},
          {R"({"type":"hello"})", {"{\"type\":\"error\",\"error\":\"unknown message type: hello\"}\n"}},
          {R"({"type":"get_positions","request_id":"r1"})",
           {"{\"type\":\"get_positions\",\"request_id\":\"r1\",\"data\":{\"positions\":[]}}\n"}},
          {R"({"type":"place_order","request_id":"r2","order":{"symbol":"BTC-USD","side":"SELL","type":"Limit","price":100,"size":2}})",
           {"{\"type\":\"place_order\",\"request_id\":\"r2\",\"data\":{\"order_id\":1,\"status\":\"OPEN\","
            "\"filled\":0,\"remaining\":2}}\n"}},
          {R"({"type":"place_order","request_id":"r3","order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":100,"size":0.5}})",
           {"{\"type\":\"place_order\",\"request_id\":\"r3\",\"data\":{\"order_id\":2,\"status\":\"FILLED\","
            "\"filled\":0.5,\"remaining\":0}}\n"}},
          {R"({"type":"place_order","request_id":"r4","order":{"symbol":"DOGE-USD","side":"buy","type":"limit","price":1,"size":1}})",
           {"{\"type\":\"place_order\",\"request_id\":\"r4\",\"error\":\"unknown symbol: DOGE-USD\"}\n"}},
          {R"({"type":"get_orders","request_id":"r5"})",
           {"{\"type\":\"get_orders\",\"request_id\":\"r5\",\"data\":{\"orders\":[{\"order_id\":1,\"symbol\":"
            "\"BTC-USD\",\"side\":\"sell\",\"type\":\"limit\",\"price\":100,\"size\":1.5,\"filled\":0.5}]}}\n"}},
          {R"({"type":"cancel_order","request_id":"r6","orderID":99})",
           {"{\"type\":\"cancel_order\",\"request_id\":\"r6\",\"error\":\"order 99 not found\"}\n"}},
          {R"({"type":"cancel_order","request_id":"r7","orderID":"1"})",
           {"{\"type\":\"cancel_order\",\"request_id\":\"r7\",\"error\":\"orderID must be a non-negative "
            "integer\"}\n"}},
          {R"({"type":"cancel_order","request_id":"r8","orderID":1})",
           {"{\"type\":\"cancel_order\",\"request_id\":\"r8\",\"data\":{\"order_id\":1}}\n"}},
          // In the symbols' order: a subscription, an error, a subscription.
          {R"({"type":"subscribe","request_id":"s1","symbols":["ETH-USD","DOGE-USD","BTC-USD"]})",
           {"subscribe ETH-USD",
            "{\"type\":\"subscribe\",\"request_id\":\"s1\",\"error\":\"unknown symbol: DOGE-USD\"}\n",
            "subscribe BTC-USD"}},
          {R"({"type":"subscribe","request_id":"s2","symbols":"BTC-USD"})",
           {"{\"type\":\"subscribe\",\"request_id\":\"s2\",\"error\":\"symbols must be an array of texts\"}\n"}},
          {R"({"type":"auth","request_id":"a1","apiKey":"","apiSecret":"x"})",
           {"{\"type\":\"auth\",\"request_id\":\"a1\",\"error\":\"apiKey and apiSecret must be non-empty texts\"}\n"}},
          // Without credentials on the node, any pair names the user.
          {R"({"type":"auth","request_id":"a2","apiKey":"alice","apiSecret":"x"})",
           {"{\"type\":\"auth\",\"request_id\":\"a2\",\"data\":{\"user_id\":\"alice\"}}\n"}},
          {R"({"type":"get_orders","request_id":"r9"})",
           {"{\"type\":\"get_orders\",\"request_id\":\"r9\",\"data\":{\"orders\":[]}}\n"}},
      });
  EXPECT_EQ(state.user, "alice");
  EXPECT_TRUE(state.authenticated);
  // The default user traded with itself once: flat again.
  EXPECT_EQ(engine.call([](node::engine::Engine& e) { return e.stats().trades; }), 1u);
  EXPECT_TRUE(engine.call([](node::engine::Engine& e) { return e.positions("default"); }).empty());
}

TEST(WsRequestHandler, WithCredentialsOnlyThatPairTrades) {
  node::engine::SharedEngine engine(kMarkets);
  node::ws::ServerOptions options;
  options.credentials = node::ws::Credentials{"key-1", "secret-1"};
  RequestHandler handler(engine, options, kMarkets);
  ConnectionState state;
  const std::string refused = "not authenticated: send auth first";
  expectRows(
      handler, state,
      {
          {R"({"type":"get_orders","request_id":1})",
           {"{\"type\":\"get_orders\",\"request_id\":1,\"error\":\"" + refused + "\"}\n"}},
          {R"({"type":"get_positions"})", {"{\"type\":\"get_positions\",\"error\":\"" + refused + "\"}\n"}},
          {R"({"type":"cancel_order","orderID":1})", {"{\"type\":\"cancel_order\",\"error\":\"" + refused + "\"}\n"}},
          {R"({"type":"place_order","order":{}})", {"{\"type\":\"place_order\",\"error\":\"" + refused + "\"}\n"}},
          {R"({"type":"auth","apiKey":"key-1","apiSecret":"secret-2"})",
           {"{\"type\":\"auth\",\"error\":\"invalid API key or secret\"}\n"}},
          {R"({"type":"auth","apiKey":"key-2","apiSecret":"secret-1"})",
           {"{\"type\":\"auth\",\"error\":\"invalid API key or secret\"}\n"}},
          {R"({"type":"get_orders"})", {"{\"type\":\"get_orders\",\"error\":\"" + refused + "\"}\n"}},
          {R"({"type":"auth","apiKey":"key-1","apiSecret":"secret-1"})",
           {"{\"type\":\"auth\",\"data\":{\"user_id\":\"key-1\"}}\n"}},
          {R"({"type":"get_orders"})", {"{\"type\":\"get_orders\",\"data\":{\"orders\":[]}}\n"}},
      });
}

}  // namespace
