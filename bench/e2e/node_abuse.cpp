// The node under abuse, measured: node_abuse -scenario S -ws HOST:PORT
// -node-pid PID prints the node's resident memory before and at its peak
// and how many answers a well-behaved probe connection lost (an error or
// no answer within 5 s) while the abuse went on.
//   amplify: one user fills its open orders (-orders), then sends -lists
//            pipelined get_orders on a connection that never reads;
//   hold:    -connections connections opened and held, doing nothing;
//   slow:    -subscribers connections subscribe to a book and never read
//            while another places -orders orders that change it;
//   snapshots: a book of -levels levels, then -subscribers connections
//            subscribe to it and never read the snapshot.
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/output.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "tests/support/ws_client.h"

namespace {

using Conn = testsupport::WsClient;

// Connects and takes the greeting; reads give up after 5 s.
std::unique_ptr<Conn> open(const std::string& host, uint16_t port, int receiveBuffer) {
  auto conn = Conn::connect(host, std::to_string(port),
                            {.receiveTimeout = std::chrono::seconds(5), .receiveBuffer = receiveBuffer});
  if (!conn) bench::fail("node_abuse: " + conn.error().message);
  if (auto greeting = (*conn)->readText(); !greeting) bench::fail("node_abuse: greeting: " + greeting.error().message);
  return std::move(*conn);
}

void send(Conn& c, const std::string& text) {
  if (auto sent = c.sendText(text); !sent) bench::fail("node_abuse: " + sent.error().message);
}

// The next message, or empty after the time-out or an error.
std::string receive(Conn& c) {
  auto text = c.readText();
  return text ? std::move(*text) : std::string();
}

std::string order(const std::string& id, const std::string& symbol, const std::string& side, double price) {
  return "{\"order\":{\"price\":" + std::to_string(price) + ",\"side\":\"" + side + "\",\"size\":1,\"symbol\":\"" +
         symbol + "\",\"type\":\"limit\"},\"request_id\":\"" + id + "\",\"type\":\"place_order\"}";
}

// A connection that has signed in as the user.
std::unique_ptr<Conn> trader(const std::string& host, uint16_t port, const std::string& user) {
  auto c = open(host, port, 0);
  send(*c, "{\"apiKey\":\"" + user + "\",\"apiSecret\":\"x\",\"request_id\":\"a\",\"type\":\"auth\"}");
  receive(*c);
  return c;
}

// Buys on BTC-USD, 64 orders written before their 64 answers are read.
void placeInBatches(Conn& c, const std::string& idPrefix, int64_t orders, double (*priceOf)(int64_t)) {
  for (int64_t i = 0; i < orders; i += 64) {
    const int64_t n = std::min<int64_t>(64, orders - i);
    for (int64_t j = 0; j < n; ++j) send(c, order(idPrefix + std::to_string(i + j), "BTC-USD", "buy", priceOf(i + j)));
    for (int64_t j = 0; j < n; ++j) receive(c);
  }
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
      auto c = open(host, port, 0);
      send(*c, "{\"apiKey\":\"probe\",\"apiSecret\":\"x\",\"request_id\":\"a\",\"type\":\"auth\"}");
      receive(*c);
      while (!stop.load()) {
        std::string id = "p" + std::to_string(sent++);
        std::string request = sent % 2 ? order(id, "SOL-USD", "buy", 10 + sent % 50)
                                       : "{\"request_id\":\"" + id + "\",\"type\":\"get_positions\"}";
        std::string answer = c->sendText(request) ? receive(*c) : std::string();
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
  bench::FlagValues flags(
      argc, argv, {"scenario", "ws", "node-pid", "orders", "lists", "connections", "subscribers", "seconds", "levels"});
  std::string scenario = flags.text("scenario", "amplify");
  std::string hostPort = flags.text("ws", "127.0.0.1:8081");
  int pid = static_cast<int>(flags.number("node-pid", 0));
  std::string host = hostPort.substr(0, hostPort.rfind(':'));
  uint16_t port = static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
  auto seconds = std::chrono::seconds(flags.number("seconds", 15));

  long before = memoryKb(pid, "VmRSS");
  std::vector<std::unique_ptr<Conn>> held;
  Probe probe;
  auto started = std::chrono::steady_clock::now();

  if (scenario == "amplify") {
    // Fill one user's open orders, 64 at a time.
    int64_t orders = flags.number("orders", 100000);
    auto filler = trader(host, port, "hog");
    placeInBatches(*filler, "f", orders, [](int64_t i) -> double { return 1 + i % 40000; });
    before = memoryKb(pid, "VmRSS");
    probe.start(host, port);
    // The same user asks for its orders again and again and never reads.
    int64_t lists = flags.number("lists", 64);
    auto hog = open(host, port, 4096);
    send(*hog, "{\"apiKey\":\"hog\",\"apiSecret\":\"x\",\"request_id\":\"a\",\"type\":\"auth\"}");
    for (int64_t i = 0; i < lists; ++i)
      send(*hog, "{\"request_id\":\"l" + std::to_string(i) + "\",\"type\":\"get_orders\"}");
    held.push_back(std::move(hog));
    held.push_back(std::move(filler));
  } else if (scenario == "hold") {
    probe.start(host, port);
    int64_t connections = flags.number("connections", 10000);
    for (int64_t i = 0; i < connections; ++i) held.push_back(open(host, port, 0));
  } else if (scenario == "slow") {
    int64_t subscribers = flags.number("subscribers", 100);
    for (int64_t i = 0; i < subscribers; ++i) {
      held.push_back(open(host, port, 4096));
      send(*held.back(), "{\"request_id\":\"s\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}");
    }
    probe.start(host, port);
    int64_t orders = flags.number("orders", 40000);
    auto placer = trader(host, port, "trader");
    // Each order a new level: every one changes the book.
    placeInBatches(*placer, "t", orders, [](int64_t i) -> double { return 1000 + i % 90000; });
    held.push_back(std::move(placer));
  } else if (scenario == "snapshots") {
    // A deep book, then subscribers that never read its snapshot.
    int64_t levels = flags.number("levels", 100000);
    auto maker = trader(host, port, "maker");
    placeInBatches(*maker, "m", levels, [](int64_t i) -> double { return 1 + static_cast<double>(i); });
    before = memoryKb(pid, "VmRSS");
    probe.start(host, port);
    int64_t subscribers = flags.number("subscribers", 500);
    for (int64_t i = 0; i < subscribers; ++i) {
      held.push_back(open(host, port, 4096));
      send(*held.back(), "{\"request_id\":\"s\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}");
    }
    held.push_back(std::move(maker));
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
