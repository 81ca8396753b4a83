/*
 * Runs a WebSocket trading node against a test client over loopback and checks its replies,
 * pushes, close codes and the bytes it holds unwritten. The fixture owns an engine and the server
 * built on it; a test calls startNode first, then client(), which needs the server's port and
 * reads the greeting away. Requests carry an id and come back as JSON objects whose error text is
 * empty on success. Some tests place orders straight on the engine, past the socket, to build
 * large books that readers then leave unread. The later tests lower one limit at a time or open
 * many connections, and check that other clients are still answered.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "node/engine/shared_engine.h"
#include "node/ws/server.h"
#include "tests/support/ws_client.h"

namespace {

using testsupport::arrayOf;
using testsupport::numberOf;
using testsupport::objectOf;
using testsupport::textOf;
using testsupport::WsClient;

// Builds the members of a place_order request, nested under "order". Nothing is checked here, so a
// test can pass a bad side, type or size and see the node refuse it.
json::Object orderMembers(std::string symbol, std::string side, std::string type, double price, double size) {
  return json::Object{{"order", json::Object{{"symbol", std::move(symbol)},
                                             {"side", std::move(side)},
                                             {"type", std::move(type)},
                                             {"price", price},
                                             {"size", size}}}};
}

// googletest makes a new fixture object for each test, so each node starts with an empty book.
// Tests rely on that when they expect the first order to have id 1.
class WsServerTest : public ::testing::Test {
 protected:
  // Must run before client(), which dereferences server_. The defaults leave credentials unset, so
  // requests work without auth.
  void startNode(node::ws::ServerOptions options = {}, const node::NodeLimits& limits = {}) {
    // Only these two symbols exist on the node; the tests use DOGE-USD as one it must refuse.
    engine_ = std::make_unique<node::engine::SharedEngine>(std::vector<std::string>{"BTC-USD", "ETH-USD"});
    server_ = std::make_unique<node::ws::WsServer>(*engine_, options, limits);
    // Port 0 lets the system pick a free port, so tests can run side by side; server_->port() then
    // tells clients where to connect.
    auto bound = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(bound) << bound.error().message;
  }

  void TearDown() override {
    // The server was given a reference to the engine, so it has to go first.
    server_.reset();
    engine_.reset();
  }

  // Connected and past the greeting.
  std::unique_ptr<WsClient> client(WsClient::Options options = {}) {
    auto connected = WsClient::connect(server_->port(), options);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // method that returns one. A failed connect gives null instead, so callers check the pointer
    // before use.
    EXPECT_TRUE(connected) << connected.error().message;
    if (!connected) return nullptr;
    // Takes the greeting off the stream, so that the next message a test reads is the answer to
    // its own request.
    auto greeting = (*connected)->readObject();
    EXPECT_TRUE(greeting) << greeting.error().message;
    if (greeting) {
      EXPECT_EQ(textOf(*greeting, "type"), "connected");
    }
    return std::move(*connected);
  }

  // Declared before server_, so that default destruction, which runs in reverse order, also ends
  // the server before the engine it refers to.
  std::unique_ptr<node::engine::SharedEngine> engine_;
  std::unique_ptr<node::ws::WsServer> server_;
};

TEST_F(WsServerTest, GreetsEveryConnectionAtOnce) {
  startNode();
  // Connects directly, since client() would already have read the greeting this test is about.
  auto connected = WsClient::connect(server_->port());
  ASSERT_TRUE(connected);
  auto text = (*connected)->readText();
  ASSERT_TRUE(text) << text.error().message;
  // Compares the exact text, so a change of spacing or the loss of the closing newline fails here.
  EXPECT_EQ(*text, "{\"type\":\"connected\"}\n");
}

TEST_F(WsServerTest, PlacesListsAndCancelsOrders) {
  startNode();
  auto c = client();
  ASSERT_TRUE(c);
  // Side and type go in as "BUY" and "Limit" and are expected back below as "buy" and "limit": the
  // node accepts other letter case and reports lower case.
  auto placed = c->request("place_order", "req-1", orderMembers("BTC-USD", "BUY", "Limit", 50000, 0.25));
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(textOf(*placed, "error"), "");
  const json::Object* data = objectOf(*placed, "data");
  ASSERT_NE(data, nullptr);
  double id = numberOf(*data, "order_id");
  EXPECT_GT(id, 0);

  auto orders = c->request("get_orders", "req-2");
  ASSERT_TRUE(orders);
  const json::Array* list = arrayOf(*objectOf(*orders, "data"), "orders");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  const json::Object& order = *(*list)[0].asObject();
  EXPECT_EQ(textOf(order, "symbol"), "BTC-USD");
  EXPECT_EQ(textOf(order, "side"), "buy");
  EXPECT_EQ(textOf(order, "type"), "limit");
  EXPECT_EQ(numberOf(order, "price"), 50000);
  EXPECT_EQ(numberOf(order, "size"), 0.25);

  // numberOf gives a double; the cast sends the id as an integer, the form that cancel_order asks
  // for.
  auto cancelled = c->request("cancel_order", "req-3", json::Object{{"orderID", static_cast<uint64_t>(id)}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(textOf(*cancelled, "error"), "");
  // The same cancel once more: a finished order is reported as already cancelled, not as unknown.
  auto again = c->request("cancel_order", "req-4", json::Object{{"orderID", static_cast<uint64_t>(id)}});
  ASSERT_TRUE(again);
  EXPECT_EQ(textOf(*again, "error"), "order 1 is already cancelled");

  // A cancelled order must also leave the list of open orders.
  auto empty = c->request("get_orders", "req-5");
  ASSERT_TRUE(empty);
  EXPECT_EQ(arrayOf(*objectOf(*empty, "data"), "orders")->size(), 0u);
}

TEST_F(WsServerTest, RefusesBadRequestsWithTheirRequestId) {
  startNode();
  auto c = client();
  ASSERT_TRUE(c);
  struct Case {
    std::string type;
    json::Object members;
    std::string error;
  };
  // Each entry breaks one rule, and the exact error text is expected. The text "7" is refused
  // although it holds digits, because orderID must be a JSON number; 99999 is well formed but
  // names no order.
  std::vector<Case> cases = {
      {"no_such_type", {}, "unknown message type: no_such_type"},
      {"place_order", orderMembers("DOGE-USD", "buy", "limit", 1, 1), "unknown symbol: DOGE-USD"},
      {"place_order", orderMembers("BTC-USD", "hold", "limit", 1, 1), "invalid side: hold"},
      {"place_order", orderMembers("BTC-USD", "buy", "iceberg", 1, 1), "unsupported order type: iceberg"},
      {"place_order", orderMembers("BTC-USD", "buy", "limit", 1, 0), "size must be greater than 0"},
      {"place_order", json::Object{{"order", "BTC-USD"}}, "order must be an object"},
      {"cancel_order", json::Object{{"orderID", "7"}}, "orderID must be a non-negative integer"},
      {"cancel_order", json::Object{{"orderID", 99999}}, "order 99999 not found"},
      {"subscribe", json::Object{{"symbols", json::Array{"DOGE-USD"}}}, "unknown symbol: DOGE-USD"},
      {"subscribe", json::Object{{"symbols", "BTC-USD"}}, "symbols must be an array of texts"},
  };
  int n = 0;
  for (const Case& c2 : cases) {
    // The ids run from bad-1 to bad-10, so each refusal is tied to the request that caused it. All
    // ten go over one connection, so a refusal that closed it would fail the next case.
    std::string id = "bad-" + std::to_string(++n);
    auto answer = c->request(c2.type, id, c2.members);
    ASSERT_TRUE(answer) << c2.type << ": " << answer.error().message;
    EXPECT_EQ(textOf(*answer, "error"), c2.error) << c2.type << " " << id;
  }
  // The connection is still good.
  auto orders = c->request("get_orders", "after");
  ASSERT_TRUE(orders);
  EXPECT_EQ(textOf(*orders, "error"), "");
}

TEST_F(WsServerTest, OneUserCannotCancelAnothersOrder) {
  startNode();
  auto alice = client();
  auto bob = client();
  ASSERT_TRUE(alice && bob);
  // No credentials are configured, so both logins are accepted, and the different keys make the
  // two connections different users.
  ASSERT_EQ(textOf(*alice->request("auth", "a1", {{"apiKey", "alice"}, {"apiSecret", "s"}}), "error"), "");
  ASSERT_EQ(textOf(*bob->request("auth", "b1", {{"apiKey", "bob"}, {"apiSecret", "s"}}), "error"), "");
  auto placed = alice->request("place_order", "a2", orderMembers("ETH-USD", "sell", "limit", 3000, 1));
  ASSERT_TRUE(placed);
  uint64_t id = static_cast<uint64_t>(numberOf(*objectOf(*placed, "data"), "order_id"));

  auto refused = bob->request("cancel_order", "b2", {{"orderID", id}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(textOf(*refused, "error"), "order 1 belongs to another user");
  auto bobs = bob->request("get_orders", "b3");
  EXPECT_EQ(arrayOf(*objectOf(*bobs, "data"), "orders")->size(), 0u);
  // The owner's cancel still works, which shows that the refused one left the order open.
  auto cancelled = alice->request("cancel_order", "a3", {{"orderID", id}});
  EXPECT_EQ(textOf(*cancelled, "error"), "");
}

TEST_F(WsServerTest, WithKeyAndSecretOnlyThatPairTrades) {
  node::ws::ServerOptions options;
  // Setting credentials changes two things: requests before auth are refused, and just this pair
  // is accepted.
  options.credentials = node::ws::Credentials{"key-1", "secret-1"};
  startNode(options);
  auto c = client();
  ASSERT_TRUE(c);
  auto early = c->request("get_orders", "r1");
  ASSERT_TRUE(early);
  EXPECT_EQ(textOf(*early, "error"), "not authenticated: send auth first");

  const std::string refused = "invalid API key or secret";
  struct Case {
    std::string key, secret;
    std::string error;  // empty: accepted
  };
  // The right pair comes last, because the order placed after the loop needs the login, and
  // because it shows that four failures do not lock the connection out. "secret-1x" begins with
  // the right secret, so a check of the prefix alone would wrongly pass it.
  for (const Case& attempt : std::vector<Case>{{"key-1", "wrong", refused},
                                               {"key-2", "secret-1", refused},
                                               {"key-1", "secret-1x", refused},
                                               {"", "", "apiKey and apiSecret must be non-empty texts"},
                                               {"key-1", "secret-1", ""}}) {
    auto answer = c->request("auth", "auth-" + attempt.key + attempt.secret,
                             {{"apiKey", attempt.key}, {"apiSecret", attempt.secret}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(textOf(*answer, "error"), attempt.error) << attempt.key << "/" << attempt.secret;
  }
  auto placed = c->request("place_order", "r2", orderMembers("BTC-USD", "buy", "limit", 100, 1));
  ASSERT_TRUE(placed);
  EXPECT_EQ(textOf(*placed, "error"), "");
}

TEST_F(WsServerTest, SubscribeSendsSnapshotThenChanges) {
  startNode();
  auto trader = client();
  ASSERT_TRUE(trader);
  // Both bids are placed before the watcher subscribes, so they must arrive in its snapshot and
  // not as updates.
  ASSERT_TRUE(trader->request("place_order", "p1", orderMembers("BTC-USD", "buy", "limit", 100, 2)));
  ASSERT_TRUE(trader->request("place_order", "p2", orderMembers("BTC-USD", "buy", "limit", 101, 1)));

  auto watcher = client();
  ASSERT_TRUE(watcher);
  // Sent as raw text and read with readObject, so that the very first message after the subscribe
  // is the one checked.
  ASSERT_TRUE(watcher->sendText("{\"request_id\":\"s1\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}\n"));
  auto snapshot = watcher->readObject();
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(textOf(*snapshot, "type"), "orderbook");
  const json::Object* data = objectOf(*snapshot, "data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(textOf(*data, "symbol"), "BTC-USD");
  const json::Array* bids = arrayOf(*data, "bids");
  ASSERT_NE(bids, nullptr);
  // Two orders at two prices make two levels: 101 with size 1 first, then 100 with size 2 and a
  // count of one order.
  ASSERT_EQ(bids->size(), 2u);
  EXPECT_EQ(numberOf(*(*bids)[0].asObject(), "price"), 101);  // best first
  EXPECT_EQ(numberOf(*(*bids)[1].asObject(), "size"), 2);
  EXPECT_EQ(numberOf(*(*bids)[1].asObject(), "count"), 1);
  EXPECT_EQ(arrayOf(*data, "asks")->size(), 0u);
  EXPECT_GT(numberOf(*data, "timestamp"), 0);

  // A sell at 105 is above the best bid of 101, so it does not trade but rests as the only ask,
  // which the update must carry.
  ASSERT_TRUE(trader->request("place_order", "p3", orderMembers("BTC-USD", "sell", "limit", 105, 0.5)));
  auto update = watcher->readObject();
  ASSERT_TRUE(update) << update.error().message;
  EXPECT_EQ(textOf(*update, "type"), "orderbook_update");
  const json::Array* asks = arrayOf(*objectOf(*update, "data"), "asks");
  ASSERT_NE(asks, nullptr);
  ASSERT_EQ(asks->size(), 1u);
  EXPECT_EQ(numberOf(*(*asks)[0].asObject(), "price"), 105);
  EXPECT_EQ(numberOf(*(*asks)[0].asObject(), "size"), 0.5);
}

TEST_F(WsServerTest, NonJsonClosesOnlyThatConnection) {
  startNode();
  // Opened before the bad connections and kept through all of them, so the request at the end
  // shows that their closing did not touch it.
  auto good = client();
  ASSERT_TRUE(good);
  // "[1,2,3]" and "42" are valid JSON but not objects, and an empty message is not JSON at all;
  // each must end the connection in the same way.
  for (std::string garbage : {"not json at all", "[1,2,3]", "42", ""}) {
    auto bad = client();
    ASSERT_TRUE(bad);
    ASSERT_TRUE(bad->sendText(garbage));
    auto end = bad->readText();
    ASSERT_FALSE(end) << "answered " << *end;
    // 1007 is the WebSocket close code for a payload that does not fit its message type.
    EXPECT_EQ(end.error().message, "closed: 1007") << "for " << garbage;
  }
  auto orders = good->request("get_orders", "still-here");
  ASSERT_TRUE(orders) << orders.error().message;
  EXPECT_EQ(textOf(*orders, "error"), "");
}

TEST_F(WsServerTest, OversizedMessageClosesWith1009) {
  node::NodeLimits limits;
  limits.maxMessageSize = 1024;
  startNode({}, limits);
  auto c = client();
  ASSERT_TRUE(c);
  // Valid JSON of a known type, a little over 2000 bytes against a limit of 1024, so size is the
  // only ground for refusing it.
  ASSERT_TRUE(c->sendText("{\"type\":\"get_orders\",\"pad\":\"" + std::string(2000, 'x') + "\"}"));
  auto end = c->readText();
  ASSERT_FALSE(end);
  // The node closes with 1009 and drops the socket at once, so the client
  // may see the drop before the close frame.
  const std::string& why = end.error().message;
  EXPECT_TRUE(why == "closed: 1009" || why.rfind("read: ", 0) == 0) << why;
}

// A peer that opens a connection and never upgrades it is dropped once
// the handshake time-out has passed.
TEST_F(WsServerTest, SilentPeerIsDroppedAfterTheHandshakeTimeout) {
  node::NodeLimits limits;
  limits.handshakeTimeout = std::chrono::milliseconds(200);
  startNode({}, limits);
  // A plain socket, because WsClient would perform the upgrade that this test has to leave out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Limits recv to five seconds, so the test ends even if the node never drops the connection.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const auto start = std::chrono::steady_clock::now();
  char byte = 0;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_LE(n, 0);  // the end of the connection, not a byte
  // A recv that timed out also returns -1 and would pass the check on n. Its five seconds would
  // fail here, so the two checks together prove that the node ended the connection.
  EXPECT_LT(waited, std::chrono::seconds(4));
}

TEST_F(WsServerTest, PipelinedRequestsAreAllAnsweredInOrder) {
  node::NodeLimits limits;
  startNode({}, limits);
  auto c = client();
  ASSERT_TRUE(c);
  // All 500 requests are sent before the first answer is read, and the answers must come back as
  // q0, q1 and so on up to q499.
  constexpr int kRequests = 500;
  std::string batch;
  for (int i = 0; i < kRequests; ++i) {
    // One message per request, written back to back.
    ASSERT_TRUE(c->sendText("{\"request_id\":\"q" + std::to_string(i) + "\",\"type\":\"get_positions\"}\n"));
  }
  for (int i = 0; i < kRequests; ++i) {
    auto answer = c->readObject();
    ASSERT_TRUE(answer) << i << ": " << answer.error().message;
    ASSERT_EQ(textOf(*answer, "request_id"), "q" + std::to_string(i));
  }
}

// What a large request made room for is given back once it is answered,
// not held until the connection's next message (a peer may send none): a
// subscribe that names a symbol every three bytes of its message. Measured
// with the C library's allocator; a sanitizer's does not count.
TEST_F(WsServerTest, LargeRequestGivesItsRoomBackOnceAnswered) {
  // Small blocks and mapped large ones alike.
  auto inUse = [] {
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts the bytes in use inside arenas, hblkhd those in blocks mapped on their own.
    // A large buffer may be in either, so only the sum is comparable.
    return info.uordblks + info.hblkhd;
  };
  if (inUse() == 0) GTEST_SKIP() << "the allocator reports no use";
  // Comes before startNode, because the cap governs arenas made later and does not merge those
  // that threads already have.
  mallopt(M_ARENA_MAX, 1);  // every thread's use in the one arena counted
  startNode();
  auto c = client();
  ASSERT_TRUE(c);
  constexpr int kSymbols = 30'000;
  std::string message = R"({"type":"subscribe","symbols":[)";
  // Each turn adds an empty name and a comma, three bytes, so 30,000 names make about 90,000
  // bytes. The last comma is then overwritten by the closing bracket.
  for (int i = 0; i < kSymbols; ++i) message += "\"\",";
  message.back() = ']';
  message += '}';
  // One small request first, so that what the connection sets up on first use is already in the
  // baseline.
  ASSERT_TRUE(c->sendText(R"({"type":"get_positions"})"));
  ASSERT_TRUE(c->readObject());
  const size_t before = inUse();
  ASSERT_TRUE(c->sendText(message));
  // Each name is refused with a message of its own, so 30,000 replies must be read before the
  // request counts as answered. The request had no request_id, and the replies have none either.
  for (int i = 0; i < kSymbols; ++i) {
    auto answer = c->readText();
    ASSERT_TRUE(answer) << i << ": " << answer.error().message;
    ASSERT_EQ(*answer, "{\"type\":\"subscribe\",\"error\":\"unknown symbol: \"}\n") << i;
  }
  const size_t after = inUse();
  // The read buffers keep room for the message, as they always did: a few
  // times its size at most, never the requests and replies made from it.
  EXPECT_LT(after, before + 4 * message.size()) << "held after the answers: " << after - before;
}

TEST_F(WsServerTest, SubscriberThatDoesNotReadIsDropped) {
  node::NodeLimits limits;
  limits.pushQueueLimit = 64 << 10;
  limits.closeGrace = std::chrono::milliseconds(300);
  startNode({}, limits);
  WsClient::Options slowOptions;
  // A small receive buffer keeps the kernel from absorbing the pushes, so the backlog builds up in
  // the node, where the queue limit applies.
  slowOptions.receiveBuffer = 4096;
  auto slow = client(slowOptions);
  auto good = client();
  ASSERT_TRUE(slow && good);
  ASSERT_TRUE(slow->sendText("{\"request_id\":\"s\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}"));

  // Far more pushes than the socket buffers and the queue limit hold:
  // each order adds a level.
  for (int i = 0; i < 40000; ++i) {
    node::engine::OrderRequest order;
    order.userId = "flood";
    order.symbol = "BTC-USD";
    order.side = node::engine::Side::Buy;
    // Each price is new and there are only buys, so nothing trades and the book changes with each
    // order.
    order.price = 1000 + i;
    order.size = 1;
    engine_->call([&](node::engine::Engine& engine) { return engine.place(order); });
  }

  // The slow reader now reads: it sees what was sent before the drop,
  // then the end of the connection, well before all 40000 pushes.
  int pushes = 0;
  std::string end;
  // The bound lies above the 40,000 orders, so the loop also ends if the node dropped nothing; the
  // check after it then fails.
  for (; pushes < 41000; ++pushes) {
    auto text = slow->readText();
    if (!text) {
      end = text.error().message;
      break;
    }
  }
  EXPECT_LT(pushes, 40000);
  // "timeout" would mean that the connection was still open but quiet, and an empty text that the
  // loop reached its bound without a failed read. Neither is a drop.
  EXPECT_NE(end, "timeout");
  EXPECT_NE(end, "");
  auto orders = good->request("get_orders", "g");
  ASSERT_TRUE(orders) << orders.error().message;
}

// A book's first snapshot counts against the node's budget like every
// other push: a connection holding nothing yet cannot take one past it.
TEST_F(WsServerTest, FirstSnapshotsCountAgainstTheNodeBudget) {
  node::NodeLimits limits;
  // 10 MiB: room for one snapshot of this book but not for two.
  limits.unwrittenBudget = 10 << 20;
  limits.closeGrace = std::chrono::milliseconds(300);
  startNode({}, limits);
  // A snapshot of over 5 MB: more than the kernel takes for a reader
  // that does not read.
  constexpr int kLevels = 250'000;
  engine_->call([](node::engine::Engine& engine) {
    for (int i = 0; i < kLevels; ++i) {
      node::engine::OrderRequest order;
      // i % 4 spreads the orders over four users, 62,500 each.
      order.userId = "maker" + std::to_string(i % 4);  // each within its own cap
      order.symbol = "BTC-USD";
      order.side = node::engine::Side::Buy;
      order.price = 1000 + i;
      order.size = 1;
      engine.place(order);
    }
  });
  WsClient::Options slowOptions;
  slowOptions.receiveBuffer = 4096;
  // Both slow clients connect and read their greeting before the first subscribes, so the second
  // holds no backlog of its own when it is refused.
  auto first = client(slowOptions);
  auto second = client(slowOptions);
  auto good = client();
  ASSERT_TRUE(first && second && good);
  const std::string subscribe = "{\"request_id\":\"s\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}";
  ASSERT_TRUE(first->sendText(subscribe));
  // The snapshot waits for a reader that does not read.
  for (int i = 0; i < 3000 && server_->unwrittenBytes() < (4u << 20); ++i) {
    // The snapshot is queued at some time after the subscribe, so the test polls, for up to 3000
    // times 10 ms, or 30 seconds, until at least 4 MiB is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const size_t snapshot = server_->unwrittenBytes();
  ASSERT_GE(snapshot, 4u << 20) << "peak " << server_->unwrittenPeak();
  ASSERT_LE(snapshot, limits.unwrittenBudget);

  // A second one would take the node past its budget: refused.
  ASSERT_TRUE(second->sendText(subscribe));
  // The refusal is a close with 1008, the WebSocket code for a policy violation, and no part of a
  // snapshot may come before it.
  auto refused = second->readText();
  ASSERT_FALSE(refused) << refused->substr(0, 100);
  EXPECT_EQ(refused.error().message, "closed: 1008");
  EXPECT_LE(server_->unwrittenPeak(), limits.unwrittenBudget);

  auto positions = good->request("get_positions", "g");
  ASSERT_TRUE(positions) << positions.error().message;
  // The first client reads only now. Its snapshot must arrive whole, with all 250,000 levels, so
  // refusing the second must not have cut it short.
  auto whole = first->readObject();
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(textOf(*whole, "type"), "orderbook");
  EXPECT_EQ(arrayOf(*objectOf(*whole, "data"), "bids")->size(), static_cast<size_t>(kLevels));
}

// A user with many open orders asks for them again and again and never
// reads. What the node holds for it stays near one answer, another
// connection is answered throughout, and the reader, once it reads, gets
// every answer.
struct Hoarding {
  // Becomes part of the test's name with everything but letters and digits removed, so two cases
  // need names that still differ after that.
  const char* name;
  int hoarders;
  // Limit for a single connection, while unwrittenBudget is for the whole node. A case sets one
  // low and the other far above it, so that it is clear which one holds.
  size_t pauseReadingAt;
  size_t unwrittenBudget;
};

class HoardingTest : public WsServerTest, public ::testing::WithParamInterface<Hoarding> {};

TEST_P(HoardingTest, UnreadAnswersStayBounded) {
  const Hoarding& h = GetParam();
  node::NodeLimits limits;
  limits.pauseReadingAt = h.pauseReadingAt;
  limits.unwrittenBudget = h.unwrittenBudget;
  startNode({}, limits);
  for (int i = 0; i < 2000; ++i) {
    engine_->call([i](node::engine::Engine& engine) {
      node::engine::OrderRequest order;
      // Connections that have not sent auth act as this user, so the probe's sample request and
      // the hoarders all get these 2000 orders.
      order.userId = "default";
      order.symbol = "BTC-USD";
      order.price = 1000 + i;
      order.size = 1;
      engine.place(order);
    });
  }
  auto probe = client();
  ASSERT_TRUE(probe);
  auto sample = probe->sendText("{\"request_id\":\"size\",\"type\":\"get_orders\"}");
  ASSERT_TRUE(sample);
  auto sampleText = probe->readText();
  ASSERT_TRUE(sampleText);
  // The length of one real answer is the unit for the bound on the peak below.
  const size_t answerSize = sampleText->size();
  // Changes the probe to another user after the sample. Its 25 orders below then stay out of the
  // hoarders' lists, which must hold exactly 2000 each.
  auto login = probe->request("auth", "a", json::Object{{"apiKey", "probe"}, {"apiSecret", "x"}});
  ASSERT_TRUE(login);

  constexpr int kRequests = 64;
  WsClient::Options small;
  small.receiveBuffer = 4096;
  // A longer wait than usual suits these clients, as an answer held up by the limits can come only
  // once earlier ones have been read.
  small.receiveTimeout = std::chrono::milliseconds(20000);
  std::vector<std::unique_ptr<WsClient>> hoarders;
  for (int c = 0; c < h.hoarders; ++c) {
    hoarders.push_back(client(small));
    ASSERT_TRUE(hoarders.back());
    for (int i = 0; i < kRequests; ++i) {
      ASSERT_TRUE(hoarders.back()->sendText("{\"request_id\":\"h" + std::to_string(i) + "\",\"type\":\"get_orders\"}"));
    }
  }
  // The probe's answers come back while the hoarders hold what they hold.
  for (int i = 0; i < 50; ++i) {
    std::string id = "p" + std::to_string(i);
    // Even i places an order, odd i asks for positions. Both carry the order members, which
    // get_positions must accept without an error.
    auto answer = probe->request(i % 2 ? "get_positions" : "place_order", id,
                                 orderMembers("ETH-USD", "buy", "limit", 100 + i, 1));
    ASSERT_TRUE(answer) << id << ": " << answer.error().message;
    EXPECT_EQ(textOf(*answer, "error"), "") << id;
  }
  size_t peak = server_->unwrittenPeak();
  // Allows each hoarder the lower of the two limits plus two answers, as an answer may be added
  // just before the limit takes effect. With the connection cap that is 65,536 bytes plus two
  // answers; with the node budget, 1 MiB plus two answers, times eight. The last answerSize is for
  // the probe.
  size_t perHoarder = std::min(h.pauseReadingAt, h.unwrittenBudget) + 2 * answerSize;
  EXPECT_LT(peak, h.hoarders * perHoarder + answerSize) << "answers of " << answerSize << " bytes";

  // Limits may delay answers but not lose them: each hoarder must get all 64, in the order asked
  // and complete.
  for (auto& hoarder : hoarders) {
    for (int i = 0; i < kRequests; ++i) {
      auto answer = hoarder->readObject();
      ASSERT_TRUE(answer) << i << ": " << answer.error().message;
      ASSERT_EQ(textOf(*answer, "request_id"), "h" + std::to_string(i));
      ASSERT_EQ(arrayOf(*objectOf(*answer, "data"), "orders")->size(), 2000u);
    }
  }
}

// One hoarder against its own cap; eight against the node's budget, with
// caps of their own far above it.
const Hoarding kHoarding[] = {
    {"connection cap", 1, 64 << 10, 256 << 20},
    {"node budget", 8, 256 << 20, 1 << 20},
};

INSTANTIATE_TEST_SUITE_P(WsServer, HoardingTest, ::testing::ValuesIn(kHoarding),
                         [](const ::testing::TestParamInfo<Hoarding>& info) {
                           // googletest does not allow spaces in test names, so "connection cap"
                           // becomes "connectioncap".
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST_F(WsServerTest, ThousandConcurrentConnectionsEachGetTheirAnswer) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raises the soft limit only, to 4096 or the hard limit if that is lower, which a process may do
  // without special rights.
  if (limit.rlim_cur < 4096 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Client and server share this process, so 1000 connections take 2000 descriptors; 2200 leaves
  // some for everything else.
  if (limit.rlim_cur < 2200) GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_cur;
  startNode();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 125;
  // One slot per thread here and in failures. Each thread writes only to its own, and the main
  // thread reads them after the joins, so no lock is needed.
  std::vector<int> answered(kThreads, 0);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied, since the loop changes it while the thread runs; the rest is captured by
    // reference and outlives the threads because they are joined below.
    threads.emplace_back([&, t] {
      // Keeps the thread's 125 connections open together until it ends, instead of closing each
      // one after its answer.
      std::vector<std::unique_ptr<WsClient>> clients;
      for (int i = 0; i < kPerThread; ++i) {
        auto c = WsClient::connect(server_->port());
        if (!c) {
          failures[t] = c.error().message;
          return;
        }
        clients.push_back(std::move(*c));
      }
      for (int i = 0; i < kPerThread; ++i) {
        // Thread and index make the id unique, such as c3-17. Buys at 100 and sells at 200 never
        // meet, so the orders rest and do not trade.
        std::string id = "c" + std::to_string(t) + "-" + std::to_string(i);
        (void)clients[i]->sendRequest("place_order", id,
                                      orderMembers("ETH-USD", i % 2 ? "buy" : "sell", "limit", i % 2 ? 100 : 200, 1));
      }
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = "c" + std::to_string(t) + "-" + std::to_string(i);
        // The greeting was not read after connecting, so readAnswer has to get past it to the
        // message with this id.
        auto answer = clients[i]->readAnswer(id);
        if (!answer || !textOf(*answer, "error").empty()) {
          // The reason is stored, not asserted, because an ASSERT here would leave only the
          // lambda; the main thread reports it next to the count.
          failures[t] = answer ? textOf(*answer, "error") : answer.error().message;
          return;
        }
        ++answered[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(answered[t], kPerThread) << failures[t];
  }
}

}  // namespace
