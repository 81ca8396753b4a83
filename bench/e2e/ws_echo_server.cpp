// The node's floor over WebSocket: Beast on -threads I/O threads, each
// connection greeted with a "connected" envelope like the node's, every
// request answered with a fixed place_order answer of the node's size that
// carries the request's id. Nothing is parsed: the id is found by scanning
// the bytes. Runs until SIGTERM or SIGINT.
//
// Laid out as the node is: each thread runs an I/O context of its own, a
// new connection goes to the context serving fewest. -shared-context runs
// one context on all threads instead, a strand per connection, to show
// what that layout costs.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/output.h"
#include "bench/e2e/envelope_scan.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr std::string_view kGreeting = "{\"type\":\"connected\"}\n";
constexpr std::string_view kAnswerHead = R"({"type":"place_order","request_id":")";
constexpr std::string_view kAnswerTail =
    R"(","data":{"order_id":1000000,"status":"FILLED","filled":0.2,"remaining":0}})"
    "\n";

// One thread's context and the connections it serves; counted only by the
// acceptor's thread, which picks the context, and by sessions leaving.
struct Lane {
  std::atomic<size_t> connections{0};
  net::io_context context{1};
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Lane* lane) : ws_(std::move(socket)), lane_(lane) {
    if (lane_ != nullptr) lane_->connections.fetch_add(1, std::memory_order_relaxed);
  }
  ~Session() {
    if (lane_ != nullptr) lane_->connections.fetch_sub(1, std::memory_order_relaxed);
  }

  void start() {
    boost::system::error_code ignored;
    ws_.next_layer().set_option(tcp::no_delay(true), ignored);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // Runs on the socket's own executor from the start, as the node's sessions do.
    net::dispatch(ws_.get_executor(), [self = shared_from_this()] {
      self->ws_.async_accept([self](beast::error_code ec) {
        if (ec) return;
        self->ws_.text(true);
        self->write(kGreeting);
      });
    });
  }

 private:
  void write(std::string_view text) {
    ws_.async_write(net::buffer(text.data(), text.size()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->read();
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->answer();
    });
  }

  void answer() {
    auto data = buffer_.data();
    std::string_view request(static_cast<const char*>(data.data()), data.size());
    answer_.assign(kAnswerHead);
    answer_.append(bench::requestIdOf(request));
    answer_.append(kAnswerTail);
    buffer_.consume(buffer_.size());
    write(answer_);
  }

  websocket::stream<tcp::socket> ws_;
  Lane* lane_;  // null with one shared context
  beast::flat_buffer buffer_;
  std::string answer_;
};

// Runs on the acceptor's context (the first); each socket is made on the
// executor it will run on.
void acceptShared(tcp::acceptor& acceptor, net::io_context& ioc) {
  acceptor.async_accept(net::make_strand(ioc), [&acceptor, &ioc](boost::system::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) std::make_shared<Session>(std::move(socket), nullptr)->start();
    acceptShared(acceptor, ioc);
  });
}

void acceptToLanes(tcp::acceptor& acceptor, std::vector<std::unique_ptr<Lane>>& lanes) {
  Lane& lane = **std::min_element(lanes.begin(), lanes.end(), [](const auto& a, const auto& b) {
    return a->connections.load(std::memory_order_relaxed) < b->connections.load(std::memory_order_relaxed);
  });
  acceptor.async_accept(lane.context.get_executor(),
                        [&acceptor, &lanes, &lane](boost::system::error_code ec, tcp::socket socket) {
                          if (!acceptor.is_open()) return;
                          if (!ec) std::make_shared<Session>(std::move(socket), &lane)->start();
                          acceptToLanes(acceptor, lanes);
                        });
}

}  // namespace

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"port", "threads"}, {"shared-context"});
  const int64_t port = flags.number("port", 0);
  const int64_t threads = flags.number("threads", 1);
  const bool shared = flags.has("shared-context");
  if (threads < 1 || threads > 64) bench::fail("ws_echo_server: -threads must be 1 to 64");
  if (port < 0 || port > 65535) bench::fail("ws_echo_server: -port must be 0 to 65535");

  // Shared: one context run by every thread; else a lane per thread, the
  // acceptor on the first.
  std::unique_ptr<net::io_context> sharedContext;
  std::vector<std::unique_ptr<Lane>> lanes;
  if (shared) {
    sharedContext = std::make_unique<net::io_context>(static_cast<int>(threads));
  } else {
    for (int64_t i = 0; i < threads; ++i) lanes.push_back(std::make_unique<Lane>());
  }
  net::io_context& acceptorContext = shared ? *sharedContext : lanes.front()->context;

  boost::system::error_code ec;
  tcp::acceptor acceptor(acceptorContext);
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) bench::fail("ws_echo_server: cannot listen: " + ec.message());

  std::vector<net::io_context*> contexts;
  if (shared) {
    for (int64_t i = 0; i < threads; ++i) contexts.push_back(sharedContext.get());
    acceptShared(acceptor, *sharedContext);
  } else {
    for (auto& lane : lanes) contexts.push_back(&lane->context);
    acceptToLanes(acceptor, lanes);
  }
  // Every context stops on the signal; the lanes run until then.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  for (auto& lane : lanes) work.push_back(net::make_work_guard(lane->context));
  net::signal_set signals(acceptorContext, SIGTERM, SIGINT);
  signals.async_wait([&](boost::system::error_code, int) {
    for (net::io_context* context : contexts) context->stop();
  });
  base::writeOut("ws listening on 127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "\n");

  std::vector<std::thread> pool;
  for (size_t i = 1; i < contexts.size(); ++i) pool.emplace_back([context = contexts[i]] { context->run(); });
  contexts.front()->run();
  for (auto& thread : pool) thread.join();
  base::exitNow(0);
}
