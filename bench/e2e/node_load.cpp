// Orders per second through the node: -clients threads, each with its own
// WebSocket connection or gRPC channel, each placing orders one at a time
// (-orders each, or until -max-seconds), buys and sells of the mix so the
// engine matches.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "base/output.h"
#include "bench/e2e/clock.h"
#include "bench/e2e/flags.h"
#include "bench/e2e/grpc_order.h"
#include "bench/e2e/order_mix.h"
#include "bench/e2e/ws_conn.h"
#include "proto/doded.grpc.pb.h"

namespace {

struct Worker {
  std::vector<int64_t> latencies;  // ns per order
  int64_t finished = 0;            // steady clock, ns
  std::string error;
};

// Places orders until the count or the deadline; returns an error text.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual std::string place(uint64_t index) = 0;
};

class WsSender final : public Sender {
 public:
  explicit WsSender(std::unique_ptr<bench::WsConn> conn) : conn_(std::move(conn)) {}
  std::string place(uint64_t index) override {
    ++requests_;
    auto answer = conn_->roundTrip(bench::wsPlaceOrder(index, requests_));
    if (!answer) return answer.error().message;
    auto checked = bench::checkAnswer(*answer, "req-" + std::to_string(requests_));
    return checked ? std::string() : checked.error().message;
  }

 private:
  std::unique_ptr<bench::WsConn> conn_;
  uint64_t requests_ = 0;
};

class GrpcSender final : public Sender {
 public:
  explicit GrpcSender(const std::string& addr) {
    grpc::ChannelArguments args;
    // One connection per client, as separate processes would have.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    stub_ = doded::DODEDService::NewStub(grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args));
  }
  std::string place(uint64_t index) override {
    grpc::ClientContext context;
    doded::PlaceOrderResponse response;
    grpc::Status status = stub_->PlaceOrder(&context, bench::grpcPlaceOrder(index), &response);
    if (!status.ok()) return "PlaceOrder failed: " + status.error_message();
    if (response.status() == doded::REJECTED) return "rejected: " + response.message();
    return {};
  }

 private:
  std::unique_ptr<doded::DODEDService::Stub> stub_;
};

int64_t percentile(std::vector<int64_t>& values, double q) {
  if (values.empty()) return 0;
  size_t at = static_cast<size_t>(q * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  bench::Flags flags(argc, argv, {"protocol", "addr", "clients", "orders", "max-seconds"});
  const std::string protocol = flags.text("protocol", "ws");
  const std::string addr = flags.text("addr", protocol == "ws" ? "127.0.0.1:8081" : "127.0.0.1:9090");
  const int64_t clients = flags.number("clients", 1);
  const int64_t orders = flags.number("orders", 5000);
  const int64_t maxNs = flags.number("max-seconds", 30) * 1'000'000'000;
  if (protocol != "ws" && protocol != "grpc") bench::fail("node_load: -protocol is ws or grpc");
  if (clients < 1 || orders < 1) bench::fail("node_load: -clients and -orders must be positive");

  std::vector<std::unique_ptr<Sender>> senders;
  for (int64_t c = 0; c < clients; ++c) {
    if (protocol == "ws") {
      auto conn = bench::openWs(addr);
      if (!conn) bench::fail("node_load: " + conn.error().message);
      senders.push_back(std::make_unique<WsSender>(std::move(*conn)));
    } else {
      senders.push_back(std::make_unique<GrpcSender>(addr));
    }
  }
  // The first gRPC call connects the channel: keep it out of the timing.
  if (protocol == "grpc") {
    for (auto& sender : senders) {
      if (std::string error = sender->place(0); !error.empty()) bench::fail("node_load: " + error);
    }
  }

  std::vector<Worker> workers(static_cast<size_t>(clients));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  int64_t start = 0;
  for (int64_t c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Worker& worker = workers[static_cast<size_t>(c)];
      worker.latencies.reserve(static_cast<size_t>(orders));
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      const int64_t deadline = start + maxNs;
      for (int64_t i = 0; i < orders; ++i) {
        int64_t before = bench::nowNs();
        if (before >= deadline) break;
        worker.error = senders[static_cast<size_t>(c)]->place(static_cast<uint64_t>(c * orders + i + 1));
        if (!worker.error.empty()) break;
        worker.latencies.push_back(bench::nowNs() - before);
      }
      worker.finished = bench::nowNs();
    });
  }
  start = bench::nowNs();
  go.store(true, std::memory_order_release);
  for (auto& thread : threads) thread.join();

  std::vector<int64_t> all;
  int64_t finished = start;
  for (Worker& worker : workers) {
    if (!worker.error.empty()) bench::fail("node_load: " + worker.error);
    all.insert(all.end(), worker.latencies.begin(), worker.latencies.end());
    finished = std::max(finished, worker.finished);
  }
  const double seconds = static_cast<double>(finished - start) / 1e9;
  const auto placed = static_cast<int64_t>(all.size());
  base::writeOut("protocol=" + protocol + " clients=" + std::to_string(clients) + " orders=" + std::to_string(placed) +
                 " elapsed_us=" + std::to_string((finished - start) / 1000) +
                 " orders_per_s=" + std::to_string(static_cast<int64_t>(static_cast<double>(placed) / seconds)) +
                 " p50_us=" + std::to_string(percentile(all, 0.5) / 1000) +
                 " p99_us=" + std::to_string(percentile(all, 0.99) / 1000) + "\n");
  base::exitNow(0);
}
