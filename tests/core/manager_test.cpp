/*
 * Exercises the manager that holds one client per slot, WebSocket and gRPC, and names one of them
 * active. Fake clients are put in through Connect, after which the tests look at the accessors, at
 * switching by protocol name and at closing. The fakes are shared with the manager, so a test can
 * compare pointers and read how often its client was closed. Connecting fills a slot and may
 * choose the active client, while closing leaves both as they were.
 */
#include "client/core/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Answers its calls with success and empty results, so no node is needed. Only Close can be made
// to fail, by giving a non-empty closeError.
class FakeClient : public client::core::Client {
 public:
  FakeClient(client::core::Protocol proto, std::string closeError = "")
      : proto_(std::move(proto)), closeError_(closeError) {}
  base::Status CancelOrder(const client::core::CallContext&, uint64_t) override { return {}; }
  base::Status Close() override {
    // Counted before the outcome is chosen, so a failing Close counts as well.
    ++closes;
    if (closeError_.empty()) return {};
    return base::makeError(closeError_);
  }
  base::Result<client::core::List<client::core::Order>> GetOrders(const client::core::CallContext&) override {
    return client::core::List<client::core::Order>();
  }
  base::Result<client::core::List<client::core::Position>> GetPositions(const client::core::CallContext&) override {
    return client::core::List<client::core::Position>();
  }
  base::Result<client::core::OrderResponse> PlaceOrder(const client::core::CallContext&,
                                                       const client::core::Order&) override {
    return client::core::OrderResponse{};
  }
  client::core::Protocol Protocol() const override { return proto_; }
  base::Status Subscribe(const client::core::CallContext&, const std::string&) override { return {}; }
  std::atomic<int> closes{0};

 private:
  client::core::Protocol proto_;
  std::string closeError_;
};

using Slot = client::core::ClientManager::Slot;

// Connect takes a function that makes the client, not the client itself. This wraps a ready one in
// such a function, which holds c by reference and so may only be called while install is running.
base::Status install(client::core::ClientManager& m, Slot slot, std::shared_ptr<client::core::Client> c) {
  return m.Connect(slot, [&]() -> base::Result<std::shared_ptr<client::core::Client>> { return c; });
}

TEST(ClientManager, NewManagerIsEmptyAndClosesCleanly) {
  auto m = client::core::NewClientManager();
  EXPECT_EQ(m->Active(), nullptr);
  EXPECT_EQ(m->WsClient(), nullptr);
  EXPECT_EQ(m->GrpcClient(), nullptr);
  EXPECT_TRUE(m->Close().ok());
}

// gRPC is connected first so that the order of connecting decides, not the slot: the WebSocket
// client that follows fills its own slot but does not take over.
TEST(ClientManager, FirstConnectedClientBecomesActiveAndStays) {
  client::core::ClientManager m;
  auto grpc = std::make_shared<FakeClient>("grpc");
  auto ws = std::make_shared<FakeClient>("ws");
  ASSERT_TRUE(install(m, Slot::Grpc, grpc).ok());
  ASSERT_TRUE(install(m, Slot::Ws, ws).ok());
  EXPECT_EQ(m.Active(), grpc);
  EXPECT_EQ(m.WsClient(), ws);
}

// The error of the connecting function comes back word for word, and neither the slot nor the
// active client is set.
TEST(ClientManager, FailedConnectLeavesManagerUnchanged) {
  client::core::ClientManager m;
  auto status = m.Connect(Slot::Ws, []() -> base::Result<std::shared_ptr<client::core::Client>> {
    return base::makeError("dial failed: nope");
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "dial failed: nope");
  EXPECT_EQ(m.Active(), nullptr);
  EXPECT_EQ(m.WsClient(), nullptr);
}

// Names are matched exactly and repeated as given, so " grpc" is unknown and its message has two
// spaces. "ws" is a known name with an empty slot and gets a different error.
TEST(ClientManager, SwitchProtocol) {
  struct Case {
    std::string proto;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"grpc", ""},
      {"ws", "websocket client not connected"},
      {"WS", "unknown protocol: WS"},
      {" grpc", "unknown protocol:  grpc"},
      {"", "unknown protocol: "},
      {"tcp", "unknown protocol: tcp"},
  };
  // One manager serves the rows in turn, with gRPC alone connected. The active client is checked
  // after each row, so a refused switch must leave it in place.
  client::core::ClientManager m;
  auto grpc = std::make_shared<FakeClient>("grpc");
  ASSERT_TRUE(install(m, Slot::Grpc, grpc).ok());
  for (const auto& c : cases) {
    auto status = m.SwitchProtocol(c.proto);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << c.proto;
    } else {
      ASSERT_FALSE(status.ok()) << c.proto;
      EXPECT_EQ(status.error().message, c.error);
    }
    EXPECT_EQ(m.Active(), grpc) << c.proto;
  }
}

// The mirror of the case above: the missing client's own name is in the error, and the refused
// switch does not prevent a later one to "ws".
TEST(ClientManager, SwitchWithOnlyWsConnected) {
  client::core::ClientManager m;
  ASSERT_TRUE(install(m, Slot::Ws, std::make_shared<FakeClient>("ws")).ok());
  auto status = m.SwitchProtocol("grpc");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "grpc client not connected");
  EXPECT_TRUE(m.SwitchProtocol("ws").ok());
}

// A failing first Close must not keep the second client from being closed. The messages are joined
// by one space inside the brackets. gRPC is connected first here, so WebSocket leading the text
// shows that the order comes from the slots and not from connecting.
TEST(ClientManager, CloseReportsEveryFailureWebSocketFirstAndCanRepeat) {
  client::core::ClientManager m;
  auto ws = std::make_shared<FakeClient>("ws", "use of closed network connection");
  auto grpc = std::make_shared<FakeClient>("grpc", "grpc: the client connection is closing");
  ASSERT_TRUE(install(m, Slot::Grpc, grpc).ok());
  ASSERT_TRUE(install(m, Slot::Ws, ws).ok());
  // The second round must reach both clients again and report the same text, so a failed Close is
  // not remembered as done.
  for (int round = 1; round <= 2; ++round) {
    auto status = m.Close();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message,
              "close errors: [use of closed network connection grpc: the client connection is closing]");
    EXPECT_EQ(ws->closes, round);
    EXPECT_EQ(grpc->closes, round);
  }
  EXPECT_EQ(m.WsClient(), ws);  // slots are never cleared
}

TEST(ClientManager, SingleCloseFailureStandsAloneInBrackets) {
  client::core::ClientManager m;
  ASSERT_TRUE(install(m, Slot::Ws, std::make_shared<FakeClient>("ws", "boom")).ok());
  auto status = m.Close();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "close errors: [boom]");
}

// Closing runs against reading and switching on the same manager. Since Close clears no slot,
// Active must give a client in each of the 200 turns, whatever the interleaving.
TEST(ClientManager, AccessorsAndCloseFromSeveralThreads) {
  client::core::ClientManager m;
  auto ws = std::make_shared<FakeClient>("ws");
  ASSERT_TRUE(install(m, Slot::Ws, ws).ok());
  std::atomic<int> seen{0};
  std::thread closer([&] {
    for (int i = 0; i < 200; ++i) (void)m.Close();
  });
  for (int i = 0; i < 200; ++i) {
    if (m.Active()) ++seen;
    (void)m.SwitchProtocol("ws");
  }
  // Joined before the count is read, so that all 200 closes are in it, and before the manager the
  // thread refers to goes away.
  closer.join();
  EXPECT_EQ(seen, 200);
  EXPECT_EQ(ws->closes, 200);
}

}  // namespace
