// Many connections on several I/O threads trading on one market at once:
// what each was told, the positions and the book pushes must be those of
// one serial order of the requests, the order of the order ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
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

// Both engines, the served one and the replayed one, are built from this list, so they start out
// equal.
const std::vector<std::string> kMarkets{"BTC-USD", "ETH-USD"};

// One order as sent, together with what its answer said. The request is kept so that it can be
// placed again in the replay.
struct Placed {
  node::engine::OrderRequest request;
  uint64_t orderId = 0;
  std::string status;
  double filled = 0;
  double remaining = 0;
};

// What the engine tells an observer, to replay against.
struct Recorder : node::engine::EventSink {
  // One entry per change of the book, in the order in which the engine reports them; the watcher's
  // pushes are compared by index.
  std::vector<node::engine::BookDelta> deltas;
  double traded = 0;
  void onTrade(const node::engine::Trade& trade) override { traded += trade.size; }
  void onBookDelta(const node::engine::BookDelta& delta) override { deltas.push_back(delta); }
};

// Brings one side of a pushed book into the engine's own level type, so that it can be compared
// with a recorded delta. The side must be present as an array of objects, because the pointers are
// followed unchecked.
std::vector<node::engine::Level> levelsOf(const json::Object& data, const std::string& side) {
  std::vector<node::engine::Level> out;
  for (const json::Value& value : *arrayOf(data, side)) {
    const json::Object& level = *value.asObject();
    out.push_back({numberOf(level, "price"), numberOf(level, "size"), static_cast<int32_t>(numberOf(level, "count"))});
  }
  return out;
}

class WsConcurrencyTest : public ::testing::Test {
 protected:
  // The engine comes first because the server is built on a reference to it. Port 0 lets the
  // system choose a free port, which the clients then ask the server for.
  void SetUp() override {
    engine_ = std::make_unique<node::engine::SharedEngine>(kMarkets);
    node::ws::ServerOptions options;
    options.ioThreads = 4;
    server_ = std::make_unique<node::ws::WsServer>(*engine_, options);
    auto bound = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(bound) << bound.error().message;
    // With a single I/O thread the requests would not compete, and the test would prove little.
    ASSERT_EQ(server_->ioThreads(), 4);
  }

  void TearDown() override {
    // The server goes before the engine that it refers to.
    server_.reset();
    engine_.reset();
  }

  std::unique_ptr<node::engine::SharedEngine> engine_;
  std::unique_ptr<node::ws::WsServer> server_;
};

TEST_F(WsConcurrencyTest, CrossingOrdersFromManyClientsAreOneSerialOrder) {
  // The watcher subscribes and takes its snapshot before the first order is sent. From then on the
  // messages it reads are book updates, starting with the first change.
  auto watcher = WsClient::connectGreeted(server_->port());
  ASSERT_TRUE(watcher) << watcher.error().message;
  ASSERT_TRUE((*watcher)->sendText(R"({"type":"subscribe","symbols":["BTC-USD"]})"));
  auto snapshot = (*watcher)->readObject();
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_EQ(textOf(*snapshot, "type"), "orderbook");

  constexpr int kClients = 8;
  constexpr int kOrders = 150;
  // The vectors get their full size before the threads start, and a thread touches only the
  // elements at its own index c. That is why no lock is needed.
  std::vector<std::vector<Placed>> placed(kClients);
  std::vector<std::unique_ptr<WsClient>> clients(kClients);
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      // A failure is kept as text and checked on the main thread after the join, since a fatal
      // assertion in here would leave only this lambda.
      auto fail = [&](std::string why) { failures[c] = std::move(why); };
      auto connected = WsClient::connectGreeted(server_->port());
      if (!connected) return fail(connected.error().message);
      clients[c] = std::move(*connected);
      WsClient* client = clients[c].get();
      const std::string user = "u" + std::to_string(c);
      auto login = client->request("auth", "a", json::Object{{"apiKey", user}, {"apiSecret", "s"}});
      if (!login || !textOf(*login, "error").empty()) return fail("auth");
      // All requests at once, then the answers: they must come in order.
      for (int i = 0; i < kOrders; ++i) {
        Placed p;
        p.request.userId = user;
        p.request.symbol = "BTC-USD";
        // Sides alternate, and neighbouring clients start on opposite sides, so there are orders
        // to match. Client 0 starts with a buy of 1 at 98, then sells 2 at 100, then buys 3 at
        // 102.
        p.request.side = (i + c) % 2 == 0 ? node::engine::Side::Buy : node::engine::Side::Sell;
        // Prices run from 98 to 102 and sizes from 1 to 3, all whole numbers. Doubles add these
        // exactly, which lets the checks below compare with == instead of a tolerance.
        p.request.price = 98 + (i * 7 + c) % 5;
        p.request.size = 1 + i % 3;
        json::Object order{{"symbol", "BTC-USD"},
                           {"side", p.request.side == node::engine::Side::Buy ? "buy" : "sell"},
                           {"type", "limit"},
                           {"price", p.request.price},
                           {"size", p.request.size}};
        if (!client->sendRequest("place_order", std::to_string(i), json::Object{{"order", std::move(order)}})) {
          return fail("send");
        }
        // The entry is pushed in sending order, so answer i belongs to placed[c][i].
        placed[c].push_back(p);
      }
      for (int i = 0; i < kOrders; ++i) {
        auto answer = client->readObject();
        if (!answer) return fail(answer.error().message);
        // The request id is the index as text, which shows an answer that overtook another or went
        // missing.
        if (textOf(*answer, "request_id") != std::to_string(i)) {
          return fail("answer " + std::to_string(i) + " came as " + textOf(*answer, "request_id"));
        }
        const json::Object* data = objectOf(*answer, "data");
        if (data == nullptr) return fail("refused: " + textOf(*answer, "error"));
        Placed& p = placed[c][i];
        p.orderId = static_cast<uint64_t>(numberOf(*data, "order_id"));
        // These are the values at the moment of the answer. A resting order filled later by
        // someone else does not change them, and the replay compares the same moment.
        p.status = textOf(*data, "status");
        p.filled = numberOf(*data, "filled");
        p.remaining = numberOf(*data, "remaining");
      }
    });
  }
  // The join also makes everything the threads wrote visible here; nothing of theirs may be read
  // before it.
  for (auto& thread : threads) thread.join();
  for (int c = 0; c < kClients; ++c) ASSERT_EQ(failures[c], "") << "client " << c;
  // Once every order is in: a resting order may fill after its answer.
  std::vector<std::map<std::string, double>> positions(kClients);
  for (int c = 0; c < kClients; ++c) {
    auto held = clients[c]->request("get_positions", "p");
    ASSERT_TRUE(held) << held.error().message;
    for (const json::Value& value : *arrayOf(*objectOf(*held, "data"), "positions")) {
      // A market without a position leaves no entry in the map, just as in the map built from the
      // replay below.
      positions[c][textOf(*value.asObject(), "symbol")] = numberOf(*value.asObject(), "size");
    }
  }

  // The order ids are the serial order: all of them, each once.
  std::vector<Placed> serial;
  for (const auto& list : placed) serial.insert(serial.end(), list.begin(), list.end());
  std::sort(serial.begin(), serial.end(), [](const Placed& a, const Placed& b) { return a.orderId < b.orderId; });
  // 8 clients with 150 orders each must give the ids 1 to 1200. A gap or a duplicate shifts the
  // sequence and fails at the first wrong place.
  for (size_t i = 0; i < serial.size(); ++i) ASSERT_EQ(serial[i].orderId, i + 1);

  // Replayed in that order on an engine of its own, each order is told the
  // same, and the book changes the same, one push per change.
  node::engine::Engine replay(kMarkets);
  Recorder recorder;
  // The sink is set before the first order, so the recorder sees every trade and every change of
  // the replay.
  replay.setEventSink(&recorder);
  double takerFills = 0;
  for (const Placed& p : serial) {
    node::engine::PlaceResult result = replay.place(p.request);
    // A new engine also counts from 1, so equal ids confirm that the replay is in step. If they
    // part, the later comparisons mean nothing, hence the assertion.
    ASSERT_EQ(result.orderId, p.orderId);
    EXPECT_EQ(node::engine::orderStatusName(result.status), p.status) << "order " << p.orderId;
    EXPECT_EQ(result.filled, p.filled) << "order " << p.orderId;
    EXPECT_EQ(result.remaining, p.remaining) << "order " << p.orderId;
    // Only what an order filled on arrival is added. The resting side of the same trade is not
    // reported in an answer, so each trade counts once.
    takerFills += p.filled;
  }
  EXPECT_GT(recorder.traded, 0);
  // Equal sums show that the fills told to the clients account for the whole traded size.
  EXPECT_EQ(takerFills, recorder.traded);

  double net = 0;
  for (int c = 0; c < kClients; ++c) {
    std::map<std::string, double> expected;
    for (const auto& position : replay.positions("u" + std::to_string(c))) expected[position.symbol] = position.size;
    // These are the positions the server gave after all orders were in, against those of the
    // replay.
    EXPECT_EQ(positions[c], expected) << "client " << c;
    for (const auto& [symbol, size] : positions[c]) net += size;
  }
  // What one user buys another sells, so the positions of all users cancel out. A lost or doubled
  // fill on one side would show here.
  EXPECT_EQ(net, 0);

  ASSERT_FALSE(recorder.deltas.empty());
  // The pushes have been waiting in the watcher's connection and are read only now, when the
  // number to expect is known. Each must carry the levels of the delta with the same index, so a
  // merged, missing or reordered push fails.
  for (size_t i = 0; i < recorder.deltas.size(); ++i) {
    auto update = (*watcher)->readObject();
    ASSERT_TRUE(update) << "push " << i << ": " << update.error().message;
    ASSERT_EQ(textOf(*update, "type"), "orderbook_update");
    const json::Object& data = *objectOf(*update, "data");
    ASSERT_EQ(levelsOf(data, "bids"), recorder.deltas[i].bids) << "push " << i;
    ASSERT_EQ(levelsOf(data, "asks"), recorder.deltas[i].asks) << "push " << i;
  }
}

}  // namespace
