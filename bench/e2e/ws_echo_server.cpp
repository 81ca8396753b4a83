// The node's floor over WebSocket: Beast on -threads I/O threads, each
// connection greeted with a "connected" envelope like the node's, every
// request answered with a fixed place_order answer of the node's size that
// carries the request's id. Nothing is parsed: the id is found by scanning
// the bytes. Runs until SIGTERM or SIGINT.
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : ws_(std::move(socket)) {}

  void start() {
    boost::system::error_code ignored;
    ws_.next_layer().set_option(tcp::no_delay(true), ignored);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->ws_.text(true);
      self->write(kGreeting);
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
  beast::flat_buffer buffer_;
  std::string answer_;
};

void accept(tcp::acceptor& acceptor, net::io_context& ioc) {
  acceptor.async_accept(net::make_strand(ioc), [&acceptor, &ioc](boost::system::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) std::make_shared<Session>(std::move(socket))->start();
    accept(acceptor, ioc);
  });
}

}  // namespace

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"port", "threads"});
  const int64_t port = flags.number("port", 0);
  const int64_t threads = flags.number("threads", 1);
  if (threads < 1 || threads > 64) bench::fail("ws_echo_server: -threads must be 1 to 64");
  if (port < 0 || port > 65535) bench::fail("ws_echo_server: -port must be 0 to 65535");

  net::io_context ioc(static_cast<int>(threads));
  boost::system::error_code ec;
  tcp::acceptor acceptor(ioc);
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) bench::fail("ws_echo_server: cannot listen: " + ec.message());
  net::signal_set signals(ioc, SIGTERM, SIGINT);
  signals.async_wait([&ioc](boost::system::error_code, int) { ioc.stop(); });
  accept(acceptor, ioc);
  base::writeOut("ws listening on 127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "\n");

  std::vector<std::thread> pool;
  for (int64_t i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& thread : pool) thread.join();
  base::exitNow(0);
}
