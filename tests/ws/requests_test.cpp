/*
 * Checks the JSON that the client's request methods put on the wire and how they turn the node's
 * answers into results. The tests run a client against a fixture server, which records the text it
 * receives and lets a handler build answers from the request. A send can return before the server
 * has recorded it, so tests that compare received text call waitReceived first. Request ids count
 * up from req-1 on a connection, which ties the expected texts to the order of calls. The last
 * test needs no server and calls the lookup helpers directly.
 */
#include <cmath>
#include <limits>

#include "client/ws/lookup.h"
#include "json/json.h"
#include "tests/ws/ws_test_support.h"

namespace {

using namespace wstest;
using wsfixture::Action;
using wsfixture::Actions;

// Builds a handler that answers a request with one message carrying the given raw JSON members.
// The text is captured by value, so the handler can outlive the caller's string; reply also gets
// the request, which lets the answer be matched to it.
wsfixture::Handler answerWith(std::string members) {
  return [members](const std::string& request) { return Actions{Action::send(wsfixture::reply(request, members))}; };
}

// Sends the requests over one connection and compares the exact bytes, so a change in member
// order, escaping or number form shows up here.
TEST(WsRequests, WireFormOfEveryRequest) {
  wsfixture::Server server({.handler = answerWith("")});
  auto client = connect(server);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", 50000, 0.1}).ok());
  // The largest id has to keep its digits. Passed through a double it would round to
  // 18446744073709551616, one more than the type can hold.
  ASSERT_TRUE(client->CancelOrder({}, std::numeric_limits<uint64_t>::max()).ok());
  ASSERT_TRUE(client->CancelOrder({}, 0).ok());
  ASSERT_TRUE(client->GetOrders({}).ok());
  ASSERT_TRUE(client->GetPositions({}).ok());
  ASSERT_TRUE(client->Subscribe({}, "BTC-USD").ok());
  // An empty symbol is still sent, as a list holding one empty string rather than an empty list.
  ASSERT_TRUE(client->Subscribe({}, "").ok());
  ASSERT_TRUE(client->Auth("key<&>", "secret").ok());
  // A price that cannot be encoded: the encoder's error, nothing sent (the
  // node would close the connection on an empty message), and the id is
  // used up.
  auto nan = client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", std::nan(""), 1});
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().message, "json: unsupported value: NaN");
  // Carries req-10, because the order that failed to encode took req-9 without sending anything.
  ASSERT_TRUE(client->GetOrders({}).ok());

  const std::vector<std::string> expected = {
      R"({"order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":50000,"size":0.1},"request_id":"req-1","type":"place_order"})"
      "\n",
      "{\"orderID\":18446744073709551615,\"request_id\":\"req-2\",\"type\":\"cancel_order\"}\n",
      "{\"orderID\":0,\"request_id\":\"req-3\",\"type\":\"cancel_order\"}\n",
      "{\"request_id\":\"req-4\",\"type\":\"get_orders\"}\n",
      "{\"request_id\":\"req-5\",\"type\":\"get_positions\"}\n",
      "{\"request_id\":\"req-6\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}\n",
      "{\"request_id\":\"req-7\",\"symbols\":[\"\"],\"type\":\"subscribe\"}\n",
      "{\"apiKey\":\"key\\u003c\\u0026\\u003e\",\"apiSecret\":\"secret\",\"request_id\":\"req-8\",\"type\":\"auth\"}\n",
      "{\"request_id\":\"req-10\",\"type\":\"get_orders\"}\n",
  };
  ASSERT_TRUE(server.waitReceived(expected.size(), 5s));
  EXPECT_EQ(server.received(), expected);
}

// Orders are written to the wire without a tree of values, and the verbose
// client writes them through the encoder: both give the encoder's bytes.
TEST(WsRequests, OrdersWrittenDirectlyAreTheEncodersBytes) {
  // Values picked for where encoders differ: HTML characters, quotes and backslashes, control
  // characters, the separators U+2028 and U+2029, bytes that are not valid UTF-8, negative zero,
  // and numbers large or small enough to raise the question of exponent form.
  const std::vector<client::core::Order> orders = {
      {"BTC-USD", "buy", "limit", 50000, 0.1},
      {"<b>&\"q\"\\", "\x01\t\n", "\xe2\x80\xa8\xe2\x80\xa9", -0.0, 1e21},
      {"\xff\xc3(\xe6\x97\xa5", "", "m", 1.5e-7, 123456789.125},
      {"", "sell", "market", std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()},
  };
  for (const bool verbose : {false, true}) {
    // A new server and client for each mode, so that ids start again at req-1 and the recorded
    // texts hold this mode's messages alone.
    wsfixture::Server server({.handler = answerWith("")});
    auto client = connect(server, verbose);
    ASSERT_TRUE(client);
    std::vector<std::string> expected;
    int64_t id = 0;
    for (const client::core::Order& order : orders) {
      ASSERT_TRUE(client->PlaceOrder({}, order).ok());
      // The expected text comes from the general encoder over a tree of values, the slower route
      // that the direct writer has to match byte for byte.
      json::Object object;
      object.emplace("order", client::core::toJson(order));
      object.emplace("request_id", "req-" + std::to_string(++id));
      object.emplace("type", "place_order");
      auto text = json::encodeCompact(object);
      ASSERT_TRUE(text);
      expected.push_back(*text + "\n");
    }
    ASSERT_TRUE(server.waitReceived(expected.size(), 5s));
    EXPECT_EQ(server.received(), expected) << verbose;
  }
}

// A frame whose length is written in the wrong form would make the server misread the rest of the
// stream, so later messages check the earlier frames too.
TEST(WsRequests, FramesOfEveryLength) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  // Payload lengths around the 7-bit, 16-bit and 64-bit length forms.
  const size_t lengths[] = {0, 60, 200, 65000, 70000};
  std::vector<std::string> expected;
  int id = 0;
  for (size_t length : lengths) {
    const std::string symbol(length, 'x');
    ASSERT_TRUE(client->Subscribe({}, symbol).ok());
    expected.push_back("{\"request_id\":\"req-" + std::to_string(++id) + "\",\"symbols\":[\"" + symbol +
                       "\"],\"type\":\"subscribe\"}\n");
  }
  ASSERT_TRUE(server.waitReceived(expected.size(), 5s));
  EXPECT_EQ(server.received(), expected);
}

// Shows how the order id is read from an answer. It passes through a double and is then fitted to
// uint64: 42.9 is cut to 42, -5 becomes 0, 1e20 stops at the maximum, and 9007199254740993, which
// is 2^53 + 1, comes out as 9007199254740992. A missing id or one of another kind, such as the
// string "42", gives 0 and the call still succeeds.
TEST(WsRequests, PlacementAnswers) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  struct Case {
    std::string members;
    uint64_t orderId;
  } cases[] = {
      {R"("data":{"order_id":42})", 42},
      {R"("data":{"order_id":42.9})", 42},
      {R"("data":{"order_id":-5})", 0},
      {R"("data":{"order_id":1e20})", std::numeric_limits<uint64_t>::max()},
      {R"("data":{"order_id":18446744073709551615})", std::numeric_limits<uint64_t>::max()},
      {R"("data":{"order_id":9007199254740993})", 9007199254740992},
      {R"("data":{"order_id":"42"})", 0},
      {R"("data":{"order_id":null})", 0},
      {R"("data":{})", 0},
      {"", 0},
      {R"("type":"error","data":{"order_id":3},"status":"rejected","message":"no")", 3},
      {R"("type":"","data":{"order_id":4})", 4},
  };
  for (const auto& c : cases) {
    // The handler is swapped between requests on the same connection. This is orderly because
    // PlaceOrder returns after its answer has arrived.
    server.setHandler(answerWith(c.members));
    auto placed = client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", 1, 1});
    ASSERT_TRUE(placed.ok()) << c.members << ": " << placed.error().message;
    EXPECT_EQ(placed->orderId, c.orderId) << c.members;
    // Status and message are fixed texts of the client, not taken from the answer: the row that
    // says "rejected" with type "error" still reports "submitted". A placement fails on an "error"
    // member, as ErrorTextsOfTheNode shows.
    EXPECT_EQ(placed->status, "submitted");
    EXPECT_EQ(placed->message, "Order placed successfully");
    EXPECT_EQ(placed->error, "");
  }
}

// The placer reads only the order id of its answer; a second envelope with
// the same id stays queued, and whoever takes it sees all of its data.
TEST(WsRequests, AnAnswerSentTwiceIsQueuedWholeTheSecondTime) {
  constexpr const char* kMembers = R"("data":{"order_id":42,"status":"filled","filled":1.5,"fills":[{"price":2}]})";
  wsfixture::Server server({.handler = [](const std::string& request) {
    const std::string answer = wsfixture::reply(request, kMembers);
    return Actions{Action::send(answer), Action::send(answer)};
  }});
  auto client = connect(server);
  ASSERT_TRUE(client);
  auto placed = client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", 1, 1});
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->orderId, 42u);
  // The greeting was taken by connect and the first copy by PlaceOrder, so the second copy is what
  // remains to be handed out here.
  const auto again = client->FirstInbound(5s);
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->data.has_value());
  // Numbers in the queued data are doubles, hence 42.0 for the 42 on the wire.
  EXPECT_EQ(*again->data, (json::Object{{"order_id", 42.0},
                                        {"status", "filled"},
                                        {"filled", 1.5},
                                        {"fills", json::Array{json::Value(json::Object{{"price", 2.0}})}}}));
}

// Lists are read leniently: elements that are not objects are skipped, and a field that is missing
// or of the wrong kind becomes empty or 0, so the price "50000" in quotes reads as 0. When no
// object is left, or the member is not an array, the result is nullopt rather than an empty list.
TEST(WsRequests, ListAnswers) {
  wsfixture::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client);
  struct Case {
    std::string members;
    client::core::List<client::core::Order> orders;
  } orderCases[] = {
      {R"("data":{"orders":[{"symbol":"BTC-USD","side":"buy","type":"limit","price":50000,"size":0.5}]})",
       std::vector<client::core::Order>{{"BTC-USD", "buy", "limit", 50000, 0.5}}},
      {R"("data":{"orders":[1,"x",{"symbol":"BTC-USD"},null,[],true]})",
       std::vector<client::core::Order>{{"BTC-USD", "", "", 0, 0}}},
      {R"("data":{"orders":[{"symbol":"A","side":7,"type":null,"price":"50000","size":true}]})",
       std::vector<client::core::Order>{{"A", "", "", 0, 0}}},
      {R"("data":{"orders":[]})", std::nullopt},
      {R"("data":{"orders":[1,2]})", std::nullopt},
      {R"("data":{"orders":{"symbol":"A"}})", std::nullopt},
      {R"("data":{})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : orderCases) {
    server.setHandler(answerWith(c.members));
    auto orders = client->GetOrders({});
    ASSERT_TRUE(orders.ok()) << c.members << ": " << orders.error().message;
    EXPECT_EQ(client::core::toJson(*orders), client::core::toJson(c.orders)) << c.members;
  }

  // Positions follow the same rules as orders: the element "x" is dropped, and an entry price in
  // quotes reads as 0.
  struct PositionCase {
    std::string members;
    client::core::List<client::core::Position> positions;
  } positionCases[] = {
      {R"("data":{"positions":[{"symbol":"ETH-USD","size":2,"entry_price":10,"mark_price":12.5,"pnl":5},"x"]})",
       std::vector<client::core::Position>{{"ETH-USD", 2, 10, 12.5, 5}}},
      {R"("data":{"positions":[{"symbol":"ETH-USD","entry_price":"10"}]})",
       std::vector<client::core::Position>{{"ETH-USD", 0, 0, 0, 0}}},
      {R"("data":{"positions":[]})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : positionCases) {
    server.setHandler(answerWith(c.members));
    auto positions = client->GetPositions({});
    ASSERT_TRUE(positions.ok()) << c.members << ": " << positions.error().message;
    EXPECT_EQ(client::core::toJson(*positions), client::core::toJson(c.positions)) << c.members;
  }
}

// An "error" member decides the outcome even when usable data comes with it: the answer holds an
// order id and an orders list, yet the calls fail. Each method puts its own prefix before the
// node's text.
TEST(WsRequests, ErrorTextsOfTheNode) {
  wsfixture::Server server({.handler = answerWith(R"("error":"not found","data":{"order_id":1,"orders":[{}]})")});
  auto client = connect(server);
  ASSERT_TRUE(client);
  const client::core::Order order{"BTC-USD", "buy", "limit", 1, 1};
  EXPECT_EQ(client->PlaceOrder({}, order).error().message, "place order failed: not found");
  EXPECT_EQ(client->CancelOrder({}, 9).error().message, "cancel order failed: not found");
  EXPECT_EQ(client->GetOrders({}).error().message, "get orders failed: not found");
  EXPECT_EQ(client->GetPositions({}).error().message, "get positions failed: not found");
  EXPECT_EQ(client->Auth("k", "s").error().message, "auth failed: not found");
}

// Answers are matched by request id, not by type. This one has the right type but no id, so Auth
// waits until its timeout runs out.
TEST(WsRequests, AuthAnswerWithoutRequestIdTimesOut) {
  wsfixture::Server server(
      {.handler = [](const std::string&) { return Actions{Action::send(R"({"type":"auth","data":{"ok":true}})")}; }});
  auto client = connect(server);
  ASSERT_TRUE(client);
  auto auth = client->Auth("k", "s");
  ASSERT_FALSE(auth.ok());
  EXPECT_EQ(auth.error().message, "timeout waiting for response");
}

TEST(WsRequests, VerboseEchoMasksTheSecret) {
  wsfixture::Server server({.handler = answerWith(R"("type":"auth_response","data":{"b":1.5,"a":null},"x":1)")});
  // Capturing starts before the client connects, because the echo of the greeting is part of the
  // expected text.
  FdCapture out(STDOUT_FILENO);
  auto client = connect(server, true);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Auth("my-key", "top-secret").ok());
  // What cannot be encoded echoes as nothing.
  EXPECT_FALSE(client->PlaceOrder({}, client::core::Order{"BTC-USD", "buy", "limit", std::nan(""), 1}).ok());
  // Requests echo with sorted keys and answers with type, data and request_id in that order. The
  // member "x" is left out of the echo, and the keys inside data are sorted, so "a" comes before
  // "b".
  const std::string text = out.text();
  EXPECT_EQ(text,
            "<< {\n  \"type\": \"connected\"\n}\n"
            ">> {\n  \"apiKey\": \"my-key\",\n  \"apiSecret\": \"********\",\n  \"request_id\": \"req-1\",\n"
            "  \"type\": \"auth\"\n}\n"
            "<< {\n  \"type\": \"auth_response\",\n  \"data\": {\n    \"a\": null,\n    \"b\": 1.5\n  },\n"
            "  \"request_id\": \"req-1\"\n}\n"
            ">> \n");
  EXPECT_EQ(text.find("top-secret"), std::string::npos);
  ASSERT_TRUE(server.waitReceived(1, 5s));
  // The mask applies to the echo alone; the node must still receive the real secret or it could
  // not check it.
  EXPECT_NE(server.received()[0].find("\"apiSecret\":\"top-secret\""), std::string::npos);
}

// The lookups do not convert between kinds: the string "7" is no number and 2.5 is no string. An
// integer does count as a float. A missing key and a value of the wrong kind give the same result,
// an empty string or 0, so callers cannot tell them apart.
TEST(WsLookup, StrictKinds) {
  const json::Object object{{"s", "text"},  {"n", 2.5}, {"i", int64_t{3}},   {"b", true},
                            {"z", nullptr}, {"q", "7"}, {"a", json::Array{}}};
  EXPECT_EQ(client::ws::getString(object, "s"), "text");
  EXPECT_EQ(client::ws::getString(object, "q"), "7");
  for (const char* key : {"n", "i", "b", "z", "a", "missing"}) EXPECT_EQ(client::ws::getString(object, key), "") << key;
  EXPECT_EQ(client::ws::getFloat(object, "n"), 2.5);
  EXPECT_EQ(client::ws::getFloat(object, "i"), 3);
  for (const char* key : {"s", "q", "b", "z", "a", "missing"}) EXPECT_EQ(client::ws::getFloat(object, key), 0) << key;
}

}  // namespace
