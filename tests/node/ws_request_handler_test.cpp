// The WebSocket requests without a socket: each row a request of one
// connection, in order, and the exact replies it gets.
#include "node/ws/request_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "base/unicode.h"
#include "json/json.h"
#include "node/ws/protocol.h"
#include "node/ws/request.h"

namespace {

using node::ws::ConnectionState;
using node::ws::Reply;
using node::ws::Request;
using node::ws::RequestHandler;

// The replies are compared byte for byte, including the order of the members and the closing line
// feed.
struct Row {
  std::string request;
  std::vector<std::string> replies;  // answers as sent; "subscribe SYMBOL" for a subscription
};

// Handles one message by way of the parsed tree and flattens the replies to texts, so that a row
// can list them as plain strings.
std::vector<std::string> run(const RequestHandler& handler, ConnectionState& state, const std::string& text) {
  auto parsed = json::parseFirst(text);
  EXPECT_TRUE(parsed && parsed->asObject() != nullptr) << text;
  // The expectation above only records the failure; this return keeps the broken message from
  // being dereferenced.
  if (!parsed || parsed->asObject() == nullptr) return {};
  std::vector<Reply> replies;
  handler.handle(*parsed->asObject(), state, replies);
  std::vector<std::string> out;
  for (const Reply& reply : replies) {
    // A subscription is not an answer text but an instruction that carries the symbol. The prefix
    // keeps the two kinds apart in the rows.
    out.push_back(reply.kind == Reply::Kind::Subscribe ? "subscribe " + reply.text : reply.text);
  }
  return out;
}

// The state is passed on from row to row, so a login or an order in one row affects all rows after
// it.
void expectRows(const RequestHandler& handler, ConnectionState& state, const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(run(handler, state, row.request), row.replies) << row.request;
}

// DOGE-USD is left out on purpose: the tests use it as the unknown symbol.
const std::vector<std::string> kMarkets{"BTC-USD", "ETH-USD"};

// The rows build on each other. Order 1 sells 2 at 100, and order 2 buys 0.5 from it, so
// get_orders then shows order 1 with size 1.5 and 0.5 filled. The refused DOGE-USD order leaves
// nothing in that list. After the cancel and the login as alice, the last get_orders is empty.
TEST(WsRequestHandler, AnswersEachRequestOfAConnection) {
  node::engine::SharedEngine engine(kMarkets);
  // Default options carry no credentials, so the connection may trade before any auth; it then
  // acts for the user "default".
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
  // The earlier auth with an empty key was refused, so the user comes from the second one.
  EXPECT_EQ(state.user, "alice");
  EXPECT_TRUE(state.authenticated);
  // The default user traded with itself once: flat again.
  EXPECT_EQ(engine.call([](node::engine::Engine& e) { return e.stats().trades; }), 1u);
  // The default user sold 0.5 and bought 0.5, and a position that is back at zero is not listed.
  EXPECT_TRUE(engine.call([](node::engine::Engine& e) { return e.positions("default"); }).empty());
}

// Before the right pair is given, every request but auth gets the same refusal. It comes ahead of
// the request's own checks: the empty order is not called incomplete, and the cancel of order 1,
// which does not exist, is not answered with "not found".
TEST(WsRequestHandler, WithCredentialsOnlyThatPairTrades) {
  node::engine::SharedEngine engine(kMarkets);
  node::ws::ServerOptions options;
  // One wrong half is enough to be refused, and the message is the same whether the key or the
  // secret was wrong. A failed attempt leaves the connection unauthenticated, as the get_orders
  // after it shows.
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

// Auth again on the same connection: from then on it acts for the new
// user only, whose engine id is its own, and back again as well.
TEST(WsRequestHandler, AuthAgainActsForTheNewUser) {
  node::engine::SharedEngine engine(kMarkets);
  RequestHandler handler(engine, {}, kMarkets);
  ConnectionState state;
  // These helpers put their arguments into the JSON without escaping, so only plain words and
  // numbers may be passed. The size is fixed at 1.
  auto place = [](const std::string& side, int price) {
    return R"({"type":"place_order","order":{"symbol":"BTC-USD","side":")" + side + R"(","type":"limit","price":)" +
           std::to_string(price) + R"(,"size":1}})";
  };
  auto cancel = [](int id) { return R"({"type":"cancel_order","orderID":)" + std::to_string(id) + "}"; };
  auto auth = [](const std::string& user) { return R"({"type":"auth","apiKey":")" + user + R"(","apiSecret":"s"})"; };
  auto authed = [](const std::string& user) { return "{\"type\":\"auth\",\"data\":{\"user_id\":\"" + user + "\"}}\n"; };
  // Because every order here has size 1, it is either filled whole or not at all, and the status
  // alone decides both numbers.
  auto placed = [](int id, const std::string& status) {
    return "{\"type\":\"place_order\",\"data\":{\"order_id\":" + std::to_string(id) + ",\"status\":\"" + status +
           "\",\"filled\":" + (status == "FILLED" ? "1" : "0") + ",\"remaining\":" + (status == "FILLED" ? "0" : "1") +
           "}}\n";
  };
  // The message names the order but not the user it belongs to.
  auto refused = [](int id) {
    return "{\"type\":\"cancel_order\",\"error\":\"order " + std::to_string(id) + " belongs to another user\"}\n";
  };
  // The default user's sell at 100 is bought by alice, and alice's sell at 101 is bought by bob,
  // which leaves alice flat. Ownership is checked before the order's state: orders 3 and 4 are
  // filled by the time they are cancelled, yet a stranger is told only that they belong to another
  // user. The owner of order 1 learns that it is filled.
  expectRows(handler, state,
             {
                 {place("sell", 100), {placed(1, "OPEN")}},  // the default user's
                 {auth("alice"), {authed("alice")}},
                 {cancel(1), {refused(1)}},
                 {place("buy", 100), {placed(2, "FILLED")}},
                 {R"({"type":"get_positions"})",
                  {"{\"type\":\"get_positions\",\"data\":{\"positions\":[{\"symbol\":\"BTC-USD\",\"size\":1,"
                   "\"entry_price\":100,\"mark_price\":100,\"pnl\":0}]}}\n"}},
                 {place("sell", 101), {placed(3, "OPEN")}},
                 {auth("bob"), {authed("bob")}},
                 {cancel(3), {refused(3)}},
                 {R"({"type":"get_orders"})", {"{\"type\":\"get_orders\",\"data\":{\"orders\":[]}}\n"}},
                 {place("buy", 101), {placed(4, "FILLED")}},
                 {auth("alice"), {authed("alice")}},
                 {R"({"type":"get_positions"})", {"{\"type\":\"get_positions\",\"data\":{\"positions\":[]}}\n"}},
                 {cancel(4), {refused(4)}},
                 {auth("default"), {authed("default")}},
                 {cancel(1), {"{\"type\":\"cancel_order\",\"error\":\"order 1 is already filled\"}\n"}},  // its own
                 {cancel(3), {refused(3)}},
             });
}

// Requests for the one-pass decode against the tree: each is refused by both
// or answered alike by both. In order, one connection's.
std::vector<std::string> onePassMessages() {
  std::vector<std::string> messages{
      // Orders: words in any case, members in any order, other members
      // skipped whatever they hold, a later duplicate winning.
      R"({"order":{"size":2,"price":100,"type":"LIMIT","side":"Sell","symbol":"BTC-USD"},"type":"place_order","request_id":"a"})",
      R"({"type":"place_order","request_id":"b","x":[1,{"y":null}],"order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":100,"size":0.5,"note":{"z":[true,false]}}})",
      R"({"type":"place_order","order":{"symbol":"ETH-USD"},"order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":99,"size":1,"size":3}})",
      R"({"type":"cancel_order","type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"market","price":"x","size":1}})",
      // Keys written with escapes, bytes that are not UTF-8.
      R"({"\u0074ype":"place_order","order":{"sym\u0062ol":"BTC-USD","side":"buy","type":"limit","price":1,"size":1}})",
      "{\"type\":\"place_order\",\"order\":{\"symbol\":\"BTC\xff\",\"side\":\"buy\"}}",
      "\xEF\xBB\xBF {\"type\":\"get_orders\",\"request_id\":\"bom\"} trailing words",
      // Missing, null and wrong members of an order.
      R"({"type":"place_order"})",
      R"({"type":"place_order","order":null})",
      R"({"type":"place_order","order":[1]})",
      R"({"type":"place_order","order":{"symbol":null,"side":"buy"}})",
      R"({"type":"place_order","order":{"symbol":5}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"up"}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"iceberg"}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":true}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":null,"size":1}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"stop","price":101,"size":1,"stop_price":{}}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"sell","type":"stop_limit","size":1,"stop_price":90,"limit_price":-1e-400}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":18446744073709551615,"size":-9223372036854775809}})",
      // Request ids of every kind are echoed as sent.
      R"({"type":"get_positions","request_id":{"b":[1,2.5,"x"],"a":null}})",
      R"({"type":"get_positions","request_id":[true,-0.0,1e300]})",
      R"({"type":"get_positions","request_id":-12})",
      R"({"type":"get_positions","request_id":null})",
      R"({"type":"get_positions","request_id":"<&>\u2028"})",
      // Numbers at the edges of int64, uint64 and double.
      R"({"type":"get_positions","request_id":9223372036854775808})",
      R"({"type":"get_positions","request_id":-9223372036854775808})",
      R"({"type":"get_positions","request_id":-9223372036854775809})",
      R"({"type":"get_positions","request_id":100000000000000000000})",
      R"({"type":"get_positions","request_id":-0})",
      R"({"type":"get_positions","request_id":-1e-400})",
      R"({"type":"get_positions","request_id":1.7976931348623157e308})",
      R"({"type":"get_positions","request_id":1.7976931348623159e308})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":-0,"size":1}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":1e-8,"size":999999999.99999999}})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":1e10,"size":1e9}})",
      R"({"type":"cancel_order","orderID":18446744073709551615})",
      R"({"type":"cancel_order","orderID":18446744073709551616})",
      R"({"type":"cancel_order","orderID":-0})",
      // An order given, then taken back by a later duplicate.
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"buy","type":"limit","price":1,"size":1},"order":null})",
      // Cancels, auth and subscriptions.
      R"({"type":"cancel_order","orderID":1.0})",
      R"({"type":"cancel_order","orderID":-1})",
      R"({"type":"cancel_order","orderID":3,"orderID":2})",
      R"({"type":"auth","apiKey":"bob","apiSecret":7})",
      R"({"type":"auth","apiKey":"bob","apiSecret":"s"})",
      R"({"type":"place_order","order":{"symbol":"BTC-USD","side":"sell","type":"limit","price":99,"size":1}})",
      R"({"type":"get_orders","request_id":2})",
      R"({"type":"subscribe","symbols":[]})",
      R"({"type":"subscribe","symbols":["BTC-USD",1]})",
      R"({"type":"subscribe","symbols":["ETH-USD","X"]})",
      R"({"type":7})",
      R"({})",
      // Not objects, or not JSON: the transport closes the connection.
      R"([{"type":"get_orders"}])",
      R"("text")",
      R"({"type":"get_orders",})",
      R"({"type":"get_orders","x":1e400})",
      R"({"type":"get_orders","x":[[[[)",
      R"({"type":"get_orders","x":"\ud800"})",
      R"({"type":"get_orders" "x":1})",
      "",
  };
  // Nesting at the reader's limit (10000 levels, the object itself
  // included), in a member the node echoes and in one of an order that it
  // skips: the deepest accepted, then one more.
  for (size_t levels : {9999, 10000}) {
    messages.push_back(R"({"type":"get_positions","request_id":)" + std::string(levels, '[') +
                       std::string(levels, ']') + "}");
    // One bracket less, because the order is an object too: 2 objects and 9998 brackets again make
    // 10000 levels.
    messages.push_back(R"({"type":"place_order","order":{"x":)" + std::string(levels - 1, '[') +
                       std::string(levels - 1, ']') + "}}");
  }
  return messages;
}

// The one-pass decode against the parsed tree, each on a node of its own:
// the same requests are refused, the rest get the same replies, in order.
TEST(WsRequestHandler, OnePassDecodeAnswersAsTheTree) {
  // Declaration order matters: the handler is built from the engine, so the engine must be
  // initialised first. Separate engines keep ids and fills of the two paths from mixing.
  struct Side {
    node::engine::SharedEngine engine{kMarkets};
    RequestHandler handler{engine, {}, kMarkets};
    ConnectionState state;
  };
  Side fast;
  Side tree;
  const std::vector<std::string> messages = onePassMessages();
  for (const std::string& message : messages) {
    // A new Request per message, so this test covers the decode alone; the reuse of one Request is
    // covered by the next test.
    Request decoded;
    const bool read = node::ws::decodeRequest(message, decoded);
    auto parsed = json::parseFirst(message);
    // The decode must accept exactly what the parser reads as an object. A valid array or text
    // counts as refused, while words after the first value are ignored by both.
    ASSERT_EQ(read, parsed && parsed->asObject() != nullptr) << message;
    // A refused message reaches neither handler, so both nodes stay in the same state for the next
    // one.
    if (!read) continue;
    std::vector<Reply> fastReplies;
    std::vector<Reply> treeReplies;
    fast.handler.handle(decoded, fast.state, fastReplies);
    tree.handler.handle(*parsed->asObject(), tree.state, treeReplies);
    // The sizes are asserted first because the loop indexes both lists by the length of one.
    ASSERT_EQ(fastReplies.size(), treeReplies.size()) << message;
    for (size_t i = 0; i < fastReplies.size(); ++i) {
      EXPECT_EQ(fastReplies[i].kind, treeReplies[i].kind) << message;
      EXPECT_EQ(fastReplies[i].text, treeReplies[i].text) << message;
    }
  }
  // The accepted login as bob comes late in the list. It shows that the decoded credentials really
  // changed the connection's state and were not just answered alike.
  EXPECT_EQ(fast.state.user, "bob");
  // Compares the engines themselves, beyond what the replies say about them.
  EXPECT_EQ(fast.engine.call([](node::engine::Engine& e) { return e.stats().trades; }),
            tree.engine.call([](node::engine::Engine& e) { return e.stats().trades; }));
}

// The connection's own path: one Request reused for every message, read by
// the handler's decode, quiet (one pass) and verbose (from the tree, to log
// it). Both answer as the tree does, and the verbose log never shows the
// secret.
TEST(WsRequestHandler, DecodeAnswersAlikeVerboseOrNot) {
  // Catches what is written to descriptor 2 while it is installed. Returning true claims the text;
  // output to other descriptors is left alone.
  struct Log : base::OutputDiverter {
    bool divert(int fd, std::string_view text) override {
      if (fd == 2) lines.append(text);
      return fd == 2;
    }
    std::string lines;
  } log;
  struct Side {
    // The handler is built from the engine, so the engine has to stay declared above it.
    explicit Side(bool verbose) : handler(engine, optionsFor(verbose), kMarkets) {}
    // Static because it runs in the initialiser list, before the handler and the other later
    // members exist.
    static node::ws::ServerOptions optionsFor(bool verbose) {
      node::ws::ServerOptions options;
      options.verbose = verbose;
      return options;
    }
    node::engine::SharedEngine engine{kMarkets};
    RequestHandler handler;
    ConnectionState state;
    // Reused for all messages of this side, as a connection does. A member left over from one
    // message would show up as a different reply to the next, for example when an order is missing
    // after one that was complete.
    Request request;
  };
  // Three nodes get the same messages: two through the handler's decode, and the third through the
  // parsed tree as the reference.
  Side quiet(false);
  Side verbose(true);
  Side tree(false);
  std::vector<std::string> messages = onePassMessages();
  // After a text far beyond what a reused request keeps room for.
  messages.push_back(R"({"type":"place_order","order":{"symbol":")" + std::string(100000, 'x') + R"("}})");
  // The secret is a word found nowhere else in the messages, so searching the log for it is
  // conclusive. The login also decides the user under which the next order is logged.
  messages.push_back(R"({"type":"auth","apiKey":"carol","apiSecret":"hidden-word"})");
  messages.push_back(
      R"({"type":"place_order","order":{"symbol":"ETH-USD","side":"buy","type":"limit","price":3,"size":1}})");
  // Flattens replies the same way as run above, so that a subscription and an answer with equal
  // text still differ.
  auto texts = [](const std::vector<Reply>& replies) {
    std::vector<std::string> out;
    for (const Reply& reply : replies)
      out.push_back(reply.kind == Reply::Kind::Subscribe ? "subscribe " + reply.text : reply.text);
    return out;
  };
  // The diverter holds for the whole process, not for one handler, so log collects the output of
  // all three nodes; only the verbose one is expected to write these request lines.
  base::setOutputDiverter(&log);
  for (const std::string& message : messages) {
    auto parsed = json::parseFirst(message);
    const bool object = parsed && parsed->asObject() != nullptr;
    ASSERT_EQ(quiet.handler.decode(message, quiet.request), object) << message;
    ASSERT_EQ(verbose.handler.decode(message, verbose.request), object) << message;
    // A refused message is not handled, although the decode may already have touched the reused
    // request; the next decode has to start clean regardless.
    if (!object) continue;
    std::vector<Reply> quietReplies, verboseReplies, treeReplies;
    quiet.handler.handle(quiet.request, quiet.state, quietReplies);
    verbose.handler.handle(verbose.request, verbose.state, verboseReplies);
    tree.handler.handle(*parsed->asObject(), tree.state, treeReplies);
    // Both are held against the same reference rather than against each other, so a mistake shared
    // by the two decodes would still be seen.
    EXPECT_EQ(texts(quietReplies), texts(treeReplies)) << message;
    EXPECT_EQ(texts(verboseReplies), texts(treeReplies)) << message;
  }
  // Removed before log goes out of scope, since the global pointer would otherwise outlive it.
  base::setOutputDiverter(nullptr);
  // The symbol of 100000 bytes came through this same Request. Its room must have been given back
  // by the following messages, or a single large message would hold that memory for as long as the
  // connection lasts.
  EXPECT_LE(quiet.request.order.symbol.text.capacity(), 256u);
  EXPECT_EQ(quiet.state.user, "carol");
  EXPECT_EQ(verbose.state.user, "carol");
  // The text stops before the order's number, which depends on how many orders the earlier
  // messages placed.
  EXPECT_NE(log.lines.find("user=carol place_order ETH-USD BUY LIMIT price=3 size=1 -> order "), std::string::npos);
  // The login was logged from the tree that holds the secret, so leaving it out has to be an
  // active step.
  EXPECT_EQ(log.lines.find("hidden-word"), std::string::npos);
}

// Side and type words match in any letter case exactly when their lower
// case (as base::toLowerUnicode makes it) is the word: ASCII words are
// compared in place, the others through that lower case, which may differ
// in length (the Kelvin sign is three bytes, its "k" one).
TEST(WsRequestHandler, OrderWordsMatchInAnyLetterCaseAsLowerCaseSeesThem) {
  struct Case {
    std::string side, type;
  };
  const std::vector<Case> cases{
      {"BUY", "LIMIT"},       {"sElL", "Stop"},
      {"buy ", "limit"},      {"buyer", "limit"},
      {"", "limit"},          {"sell", "STOP_LIMIT"},
      {"sell", "stop-limit"}, {"buy", "MAR\u212AET"},
      {"s\u0130ll", "limit"}, {"buy", "\uFF4C\uFF49\uFF4D\uFF49\uFF54"},
      {"B\xC3", "limit"},     {"buy", "stop_limitt"},
  };
  // The plain definition of a match, used as the reference: lower the whole word, then compare it.
  // It gives the index in the list, or -1 for no match.
  const auto kinds = [](const std::string& word, const std::vector<std::string>& words) {
    const std::string lower = base::toLowerUnicode(word);
    for (size_t i = 0; i < words.size(); ++i) {
      if (lower == words[i]) return static_cast<int>(i);
    }
    return -1;
  };
  for (const Case& c : cases) {
    // The fields are filled in directly, without JSON, so that bytes such as a lone \xC3 reach the
    // comparison unchanged.
    node::ws::OrderFields order;
    order.kind = node::ws::OrderFields::Kind::Object;
    order.symbol = {node::ws::OrderField::Kind::Text, "BTC-USD", 0};
    order.side = {node::ws::OrderField::Kind::Text, c.side, 0};
    order.type = {node::ws::OrderField::Kind::Text, c.type, 0};
    node::ws::ParsedOrder parsed;
    const base::Status status = node::ws::parseOrder(order, kMarkets, parsed);
    const int side = kinds(c.side, {"buy", "sell"});
    // The order of these words must be that of types below, which is indexed by the result:
    // "STOP_LIMIT" gives 3, and types[3] is StopLimit.
    const int type = kinds(c.type, {"limit", "market", "stop", "stop_limit"});
    if (side < 0) {
      ASSERT_FALSE(status) << c.side;
      // The message quotes the word as it was sent, not its lower case.
      EXPECT_EQ(status.error().message, "invalid side: " + c.side);
    } else if (type < 0) {
      ASSERT_FALSE(status) << c.type;
      EXPECT_EQ(status.error().message, "unsupported order type: " + c.type);
    } else {
      ASSERT_TRUE(status) << c.side << " " << c.type << ": " << status.error().message;
      EXPECT_EQ(parsed.request.side, side == 0 ? node::engine::Side::Buy : node::engine::Side::Sell) << c.side;
      const node::engine::OrderType types[] = {node::engine::OrderType::Limit, node::engine::OrderType::Market,
                                               node::engine::OrderType::Stop, node::engine::OrderType::StopLimit};
      EXPECT_EQ(parsed.request.type, types[type]) << c.type;
    }
  }
}

}  // namespace
