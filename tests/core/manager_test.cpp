#include "client/core/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class FakeClient : public core::Client {
 public:
  FakeClient(core::Protocol proto, std::string closeError = "") : proto_(std::move(proto)), closeError_(closeError) {}
  base::Status CancelOrder(const core::CallContext&, uint64_t) override { return {}; }
  base::Status Close() override {
    ++closes;
    if (closeError_.empty()) return {};
    return base::makeError(closeError_);
  }
  base::Result<core::List<core::Order>> GetOrders(const core::CallContext&) override { return core::List<core::Order>(); }
  base::Result<core::List<core::Position>> GetPositions(const core::CallContext&) override {
    return core::List<core::Position>();
  }
  base::Result<core::OrderResponse> PlaceOrder(const core::CallContext&, const core::Order&) override {
    return core::OrderResponse{};
  }
  core::Protocol Protocol() const override { return proto_; }
  base::Status Subscribe(const core::CallContext&, const std::string&) override { return {}; }
  std::atomic<int> closes{0};

 private:
  core::Protocol proto_;
  std::string closeError_;
};

using Slot = core::ClientManager::Slot;

base::Status install(core::ClientManager& m, Slot slot, std::shared_ptr<core::Client> c) {
  return m.Connect(slot, [&]() -> base::Result<std::shared_ptr<core::Client>> { return c; });
}

TEST(ClientManager, NewManagerIsEmptyAndClosesCleanly) {
  auto m = core::NewClientManager();
  EXPECT_EQ(m->Active(), nullptr);
  EXPECT_EQ(m->WsClient(), nullptr);
  EXPECT_EQ(m->GrpcClient(), nullptr);
  EXPECT_TRUE(m->Close().ok());
}

TEST(ClientManager, FirstConnectedClientBecomesActiveAndStays) {
  core::ClientManager m;
  auto grpc = std::make_shared<FakeClient>("grpc");
  auto ws = std::make_shared<FakeClient>("ws");
  ASSERT_TRUE(install(m, Slot::Grpc, grpc).ok());
  ASSERT_TRUE(install(m, Slot::Ws, ws).ok());
  EXPECT_EQ(m.Active(), grpc);
  EXPECT_EQ(m.WsClient(), ws);
}

TEST(ClientManager, FailedConnectLeavesManagerUnchanged) {
  core::ClientManager m;
  auto status = m.Connect(Slot::Ws, []() -> base::Result<std::shared_ptr<core::Client>> {
    return base::makeError("dial failed: nope");
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "dial failed: nope");
  EXPECT_EQ(m.Active(), nullptr);
  EXPECT_EQ(m.WsClient(), nullptr);
}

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
  core::ClientManager m;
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

TEST(ClientManager, SwitchWithOnlyWsConnected) {
  core::ClientManager m;
  ASSERT_TRUE(install(m, Slot::Ws, std::make_shared<FakeClient>("ws")).ok());
  auto status = m.SwitchProtocol("grpc");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "grpc client not connected");
  EXPECT_TRUE(m.SwitchProtocol("ws").ok());
}

TEST(ClientManager, CloseReportsEveryFailureWebSocketFirstAndCanRepeat) {
  core::ClientManager m;
  auto ws = std::make_shared<FakeClient>("ws", "use of closed network connection");
  auto grpc = std::make_shared<FakeClient>("grpc", "grpc: the client connection is closing");
  ASSERT_TRUE(install(m, Slot::Grpc, grpc).ok());
  ASSERT_TRUE(install(m, Slot::Ws, ws).ok());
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
  core::ClientManager m;
  ASSERT_TRUE(install(m, Slot::Ws, std::make_shared<FakeClient>("ws", "boom")).ok());
  auto status = m.Close();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "close errors: [boom]");
}

TEST(ClientManager, AccessorsAndCloseFromSeveralThreads) {
  core::ClientManager m;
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
  closer.join();
  EXPECT_EQ(seen, 200);
  EXPECT_EQ(ws->closes, 200);
}

}  // namespace
