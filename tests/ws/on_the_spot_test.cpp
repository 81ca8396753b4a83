// Answers read on the spot by the requesting thread: whatever comes around
// them keeps its order, a message cut short still times out, and a close
// from another thread ends a wait in the socket at once.
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "tests/ws/ws_test_support.h"

namespace {

using namespace wstest;
using wsfixture::Action;
using wsfixture::Actions;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

const client::core::Order kOrder{"BTC-USD", "buy", "limit", 1, 1};

TEST(WsOnTheSpot, PushesAroundEachAnswerKeepTheirOrder) {
  constexpr int kRequests = 10;
  int calls = 0;
  // A push before each answer and one right behind it, in the same
  // segment as often as not: that one waits in the stream's buffer.
  wsfixture::Server server({.handler = [&calls](const std::string& request) {
    const std::string n = std::to_string(++calls);
    return Actions{Action::send(R"({"type":"before)" + n + R"("})"),
                   Action::send(wsfixture::reply(request, R"("data":{"order_id":)" + n + "}")),
                   Action::send(R"({"type":"after)" + n + R"("})")};
  }});
  auto client = connect(server);
  ASSERT_TRUE(client);
  std::mutex mu;
  std::vector<std::string> pushes;
  client->SetInboundTap([&](const client::ws::WsMessage& message) {
    if (!message.requestId.empty()) return false;
    std::lock_guard lock(mu);
    pushes.push_back(message.type);
    return true;
  });
  for (int i = 1; i <= kRequests; ++i) {
    auto placed = client->PlaceOrder({}, kOrder);
    ASSERT_TRUE(placed.ok()) << placed.error().message;
    EXPECT_EQ(placed->orderId, static_cast<uint64_t>(i));
  }
  // The last push comes after the last answer: nobody waits for it, and
  // it is read all the same.
  std::vector<std::string> expected;
  for (int i = 1; i <= kRequests; ++i) {
    expected.push_back("before" + std::to_string(i));
    expected.push_back("after" + std::to_string(i));
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (pushes.size() >= expected.size() || std::chrono::steady_clock::now() >= deadline) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  client->SetInboundTap(nullptr);
  std::lock_guard lock(mu);
  EXPECT_EQ(pushes, expected);
}

// One connection that sends a message in two parts: the frame's head and
// a piece of it, then, once released, the rest; and then answers.
class SplitMessageServer {
 public:
  static constexpr std::string_view kMessage = R"({"type":"late","data":{"text":"the rest of it"}})";

  SplitMessageServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~SplitMessageServer() {
    release();
    thread_.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  void release() {
    std::call_once(released_, [this] { go_.set_value(); });
  }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(ioc_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    if (!ec) ws.write(asio::buffer(std::string_view(R"({"type":"connected"})")), ec);
    boost::beast::flat_buffer buffer;
    if (!ec) ws.read(buffer, ec);
    if (ec) return;
    // A final text frame of kMessage's length, unmasked as from a server.
    std::string head{'\x81', static_cast<char>(kMessage.size())};
    asio::write(ws.next_layer(), asio::buffer(head + std::string(kMessage.substr(0, 10))), ec);
    go_.get_future().wait();
    if (!ec) asio::write(ws.next_layer(), asio::buffer(kMessage.substr(10)), ec);
    buffer.clear();
    if (!ec) ws.read(buffer, ec);
    if (ec) return;
    const std::string request = boost::beast::buffers_to_string(buffer.data());
    ws.write(asio::buffer(wsfixture::reply(request, R"("data":{"order_id":9})")), ec);
    ws.read(buffer, ec);  // until the client goes
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::promise<void> go_;
  std::once_flag released_;
  std::thread thread_;
};

TEST(WsOnTheSpot, AMessageCutShortTimesOutAndIsReadOnceComplete) {
  SplitMessageServer server;
  auto dialed = client::ws::WsClient::NewWsClient(server.url(), false);
  ASSERT_TRUE(dialed.ok()) << dialed.error().message;
  auto client = dialed.value();
  ASSERT_TRUE(client->WaitConnected(5s).ok());
  const auto start = std::chrono::steady_clock::now();
  auto first = client->request("get_orders", {}, 300ms);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, "timeout waiting for response");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  server.release();
  // The message's rest completes it; it answers nothing and is dropped.
  auto placed = client->PlaceOrder({}, kOrder);
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->orderId, 9u);
}

TEST(WsOnTheSpot, CloseFromAnotherThreadEndsAWaitForAnAnswer) {
  wsfixture::Server server;  // answers nothing
  auto client = connect(server);
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return client->PlaceOrder({}, kOrder); });
  ASSERT_TRUE(server.waitReceived(1, 5s));
  std::this_thread::sleep_for(50ms);  // into its wait
  EXPECT_TRUE(client->Close().ok());
  auto placed = waiting.get();
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().message, "connection closed");
  // Well before the answer's time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, client::ws::WsClient::kAnswerTimeout - 2s);
}

}  // namespace
