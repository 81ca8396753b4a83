// The node under abuse, measured: node_abuse -scenario S -ws HOST:PORT
// -node-pid PID prints the node's resident memory before and at its peak
// and how many answers a well-behaved probe connection lost (an error or
// no answer within 5 s) while the abuse went on.
//   amplify: one user fills its open orders (-orders), then sends -lists
//            pipelined get_orders on a connection that never reads;
//   hold:    -connections connections opened and held, doing nothing;
//   slow:    -subscribers connections subscribe to a book and never read
//            while another places -orders orders that change it.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/output.h"
#include "bench/e2e/flags.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Conn {
  explicit Conn(net::io_context& ioc) : ws(ioc) {}
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
};

std::unique_ptr<Conn> open(net::io_context& ioc, const std::string& host, uint16_t port, int receiveBuffer) {
  auto conn = std::make_unique<Conn>(ioc);
  tcp::socket& socket = conn->ws.next_layer();
  socket.open(tcp::v4());
  if (receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
  timeval timeout{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  socket.connect(tcp::endpoint(net::ip::make_address(host), port));
  socket.set_option(tcp::no_delay(true));
  conn->ws.handshake(host + ":" + std::to_string(port), "/");
  conn->ws.read(conn->buffer);  // the greeting
  conn->buffer.consume(conn->buffer.size());
  return conn;
}

void send(Conn& c, const std::string& text) {
  c.ws.text(true);
  c.ws.write(net::buffer(text));
}

// The next message, or empty after the time-out or an error.
std::string receive(Conn& c) {
  beast::error_code ec;
  c.buffer.consume(c.buffer.size());
  c.ws.read(c.buffer, ec);
  if (ec) return {};
  return beast::buffers_to_string(c.buffer.data());
}

std::string order(const std::string& id, const std::string& symbol, const std::string& side, double price) {
  return "{\"order\":{\"price\":" + std::to_string(price) + ",\"side\":\"" + side + "\",\"size\":1,\"symbol\":\"" +
         symbol + "\",\"type\":\"limit\"},\"request_id\":\"" + id + "\",\"type\":\"place_order\"}";
}

long memoryKb(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Requests one at a time until stopped; counts what did not come back
// in time or came back without the request's id.
struct Probe {
  int sent = 0;
  int lost = 0;
  std::atomic<bool> stop{false};
  std::thread thread;

  void start(const std::string& host, uint16_t port) {
    thread = std::thread([this, host, port] {
      net::io_context ioc;
      auto c = open(ioc, host, port, 0);
      send(*c, "{\"apiKey\":\"probe\",\"apiSecret\":\"x\",\"request_id\":\"a\",\"type\":\"auth\"}");
      receive(*c);
      while (!stop.load()) {
        std::string id = "p" + std::to_string(sent++);
        std::string request = sent % 2 ? order(id, "SOL-USD", "buy", 10 + sent % 50)
                                       : "{\"request_id\":\"" + id + "\",\"type\":\"get_positions\"}";
        beast::error_code ec;
        c->ws.text(true);
        c->ws.write(net::buffer(request), ec);
        std::string answer = ec ? std::string() : receive(*c);
        if (answer.find("\"request_id\":\"" + id + "\"") == std::string::npos ||
            answer.find("\"error\"") != std::string::npos) {
          ++lost;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::Flags flags(argc, argv,
                     {"scenario", "ws", "node-pid", "orders", "lists", "connections", "subscribers", "seconds"});
  std::string scenario = flags.text("scenario", "amplify");
  std::string hostPort = flags.text("ws", "127.0.0.1:8081");
  int pid = static_cast<int>(flags.number("node-pid", 0));
  std::string host = hostPort.substr(0, hostPort.rfind(':'));
  uint16_t port = static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
  auto seconds = std::chrono::seconds(flags.number("seconds", 15));

  long before = memoryKb(pid, "VmRSS");
  net::io_context ioc;
  std::vector<std::unique_ptr<Conn>> held;
  Probe probe;
  auto started = std::chrono::steady_clock::now();

  if (scenario == "amplify") {
    // Fill one user's open orders, 64 at a time.
    int64_t orders = flags.number("orders", 100000);
    auto filler = open(ioc, host, port, 0);
    send(*filler, "{\"apiKey\":\"hog\",\"apiSecret\":\"x\",\"request_id\":\"a\",\"type\":\"auth\"}");
    receive(*filler);
    for (int64_t i = 0; i < orders; i += 64) {
      int64_t n = std::min<int64_t>(64, orders - i);
      for (int64_t j = 0; j < n; ++j)
        send(*filler, order("f" + std::to_string(i + j), "BTC-USD", "buy", 1 + (i + j) % 40000));
      for (int64_t j = 0; j < n; ++j) receive(*filler);
    }
    before = memoryKb(pid, "VmRSS");
    probe.start(host, port);
    // The same user asks for its orders again and again and never reads.
    int64_t lists = flags.number("lists", 64);
    auto hog = open(ioc, host, port, 4096);
    send(*hog, "{\"apiKey\":\"hog\",\"apiSecret\":\"x\",\"request_id\":\"a\",\"type\":\"auth\"}");
    for (int64_t i = 0; i < lists; ++i)
      send(*hog, "{\"request_id\":\"l" + std::to_string(i) + "\",\"type\":\"get_orders\"}");
    held.push_back(std::move(hog));
    held.push_back(std::move(filler));
  } else if (scenario == "hold") {
    probe.start(host, port);
    int64_t connections = flags.number("connections", 10000);
    for (int64_t i = 0; i < connections; ++i) held.push_back(open(ioc, host, port, 0));
  } else if (scenario == "slow") {
    int64_t subscribers = flags.number("subscribers", 100);
    for (int64_t i = 0; i < subscribers; ++i) {
      held.push_back(open(ioc, host, port, 4096));
      send(*held.back(), "{\"request_id\":\"s\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}");
    }
    probe.start(host, port);
    int64_t orders = flags.number("orders", 40000);
    auto trader = open(ioc, host, port, 0);
    send(*trader, "{\"apiKey\":\"trader\",\"apiSecret\":\"x\",\"request_id\":\"a\",\"type\":\"auth\"}");
    receive(*trader);
    for (int64_t i = 0; i < orders; i += 64) {
      int64_t n = std::min<int64_t>(64, orders - i);
      // Each order a new level: every one changes the book.
      for (int64_t j = 0; j < n; ++j)
        send(*trader, order("t" + std::to_string(i + j), "BTC-USD", "buy", 1000 + (i + j) % 90000));
      for (int64_t j = 0; j < n; ++j) receive(*trader);
    }
    held.push_back(std::move(trader));
  } else {
    bench::fail("unknown scenario " + scenario);
  }
  while (std::chrono::steady_clock::now() - started < seconds)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  probe.finish();
  long now = memoryKb(pid, "VmRSS");
  long peak = memoryKb(pid, "VmHWM");
  base::writeOut(scenario + ": node RSS before " + std::to_string(before / 1024) + " MB, after " +
                 std::to_string(now / 1024) + " MB, peak " + std::to_string(peak / 1024) + " MB; probe " +
                 std::to_string(probe.sent) + " requests, " + std::to_string(probe.lost) + " answers lost\n");
  return 0;
}
