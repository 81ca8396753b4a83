// Answers read on the spot by the requesting thread: whatever comes around
// them keeps its order, a message cut short still times out, and a close
// from another thread ends a wait in the socket at once.
#include <functional>
#include <future>
#include <memory>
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

using RawStream = websocket::stream<tcp::socket>;

// One connection, greeted, then scripted byte for byte: the script writes
// frames of its own to the socket under the stream.
class RawServer {
 public:
  explicit RawServer(std::function<void(RawStream&)> script)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), script_(std::move(script)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() { thread_.join(); }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // The next message's text; empty once the connection has failed.
  static std::string readText(RawStream& ws) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
    return ec ? std::string() : boost::beast::buffers_to_string(buffer.data());
  }
  // The head of an unmasked final text frame of this length.
  static std::string frameHead(size_t length) {
    std::string head{'\x81'};
    if (length < 126) return head + static_cast<char>(length);
    head += '\x7f';
    for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xff);
    return head;
  }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(ioc_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    socket.set_option(tcp::no_delay(true), ec);
    RawStream ws(std::move(socket));
    ws.accept(ec);
    if (!ec) ws.write(asio::buffer(std::string_view(R"({"type":"connected"})")), ec);
    if (!ec) script_(ws);
    readText(ws);  // until the client goes
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::function<void(RawStream&)> script_;
  std::thread thread_;
};

std::shared_ptr<client::ws::WsClient> connectTo(const RawServer& server) {
  auto dialed = client::ws::WsClient::NewWsClient(server.url(), false);
  EXPECT_TRUE(dialed.ok()) << dialed.error().message;
  if (!dialed.ok()) return nullptr;
  EXPECT_TRUE(dialed.value()->WaitConnected(5s).ok());
  return dialed.value();
}

TEST(WsOnTheSpot, AMessageCutShortTimesOutAndIsReadOnceComplete) {
  static constexpr std::string_view kLate = R"({"type":"late","data":{"text":"the rest of it"}})";
  std::promise<void> go;
  RawServer server([released = go.get_future().share()](RawStream& ws) {
    if (RawServer::readText(ws).empty()) return;
    boost::system::error_code ec;
    asio::write(ws.next_layer(), asio::buffer(RawServer::frameHead(kLate.size()) + std::string(kLate.substr(0, 10))),
                ec);
    released.wait();
    if (!ec) asio::write(ws.next_layer(), asio::buffer(kLate.substr(10)), ec);
    const std::string request = RawServer::readText(ws);
    if (!request.empty()) ws.write(asio::buffer(wsfixture::reply(request, R"("data":{"order_id":9})")), ec);
  });
  auto client = connectTo(server);
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto first = client->request("get_orders", {}, 300ms);
  go.set_value();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, "timeout waiting for response");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The message's rest completes it; it answers nothing and is dropped.
  auto placed = client->PlaceOrder({}, kOrder);
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->orderId, 9u);
}

TEST(WsOnTheSpot, AnAnswerInThousandsOfPiecesIsReadWhole) {
  RawServer server([](RawStream& ws) {
    const std::string request = RawServer::readText(ws);
    if (request.empty()) return;
    const std::string answer =
        wsfixture::reply(request, R"("data":{"order_id":5},"padding":")" + std::string(size_t{2} << 20, 'p') + "\"");
    const std::string frame = RawServer::frameHead(answer.size()) + answer;
    boost::system::error_code ec;
    for (size_t at = 0; at < frame.size() && !ec; at += 256) {
      asio::write(ws.next_layer(), asio::buffer(std::string_view(frame).substr(at, 256)), ec);
    }
  });
  auto client = connectTo(server);
  ASSERT_TRUE(client);
  auto placed = client->PlaceOrder({}, kOrder);
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->orderId, 5u);
}

// Answers wait in the socket itself, which blocks for them; the I/O
// thread's reactor, taking over once requests stop, must find it
// non-blocking again, or a read of its own would keep it from ever handing
// the I/O back.
TEST(WsOnTheSpot, TheIoThreadTakesOverBetweenRequestsAndHandsBack) {
  int calls = 0;
  wsfixture::Server server({.handler = [&calls](const std::string& request) {
    return Actions{Action::send(wsfixture::reply(request, R"("data":{"order_id":)" + std::to_string(++calls) + "}"))};
  }});
  auto client = connect(server);
  ASSERT_TRUE(client);
  for (uint64_t round = 1; round <= 3; ++round) {
    auto placing = std::async(std::launch::async, [&] { return client->PlaceOrder({}, kOrder); });
    if (placing.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the I/O thread kept the I/O";
      server.act({Action::send(R"({"type":"unblock"})")});  // ends a read that blocks, so that the test ends
    }
    auto placed = placing.get();
    ASSERT_TRUE(placed.ok()) << placed.error().message;
    EXPECT_EQ(placed->orderId, round);
    std::this_thread::sleep_for(20ms);  // well past the grace: the I/O thread reads now
    server.act({Action::ping("p"), Action::send(R"({"type":"push)" + std::to_string(round) + R"("})")});
    auto push = client->FirstInbound(5s);
    ASSERT_TRUE(push);
    EXPECT_EQ(push->type, "push" + std::to_string(round));
    ASSERT_TRUE(server.waitPongs(round, 5s));
  }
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
