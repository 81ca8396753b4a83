// Orders per second through a server: -clients connections (WebSocket, or
// gRPC channels), each placing orders of the mix one at a time, buys and
// sells so the node's engine matches. The node and its floors are driven
// alike. The tool must not bound the figure, so it does little per order:
// the requests are built once, WebSocket answers are matched by scanning
// for their request id, and all connections share -threads threads (the
// CPUs the process may use by default) instead of one thread each: Beast
// I/O threads, or threads polling gRPC completion queues.
// Orders of the first -warmup-ms are not counted; then -ms are measured.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/output.h"
#include "bench/e2e/clock.h"
#include "bench/e2e/envelope_scan.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "bench/e2e/grpc_order.h"
#include "bench/e2e/order_mix.h"
#include "bench/e2e/ws_conn.h"
#include "proto/doded.grpc.pb.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// A whole number of the mix's cycles of four orders.
constexpr size_t kRequests = 1024;

enum Phase : int { kWarmUp, kMeasured, kStopping };

// What every connection shares: the requests and the phase of the run.
struct Plan {
  std::vector<std::string> wsTexts;  // with request ids "req-1".."req-N"
  std::vector<std::string> wsIds;
  std::vector<doded::PlaceOrderRequest> grpcRequests;
  std::atomic<int> phase{kWarmUp};
};

// One connection's orders: latencies of the measured phase, or an error.
class Load {
 public:
  explicit Load(Plan& plan, size_t first) : plan_(plan), next_(first) { latencies_.reserve(1 << 16); }
  virtual ~Load() = default;
  virtual void start() = 0;
  const std::vector<int64_t>& latencies() const { return latencies_; }
  const std::string& error() const { return error_; }

 protected:
  bool stopping() const { return plan_.phase.load(std::memory_order_acquire) == kStopping || !error_.empty(); }
  void answered() {
    if (plan_.phase.load(std::memory_order_relaxed) == kMeasured) latencies_.push_back(bench::nowNs() - sentAt_);
    ++next_;
  }
  void stop(std::string error) {
    if (error_.empty()) error_ = std::move(error);
  }

  Plan& plan_;
  size_t next_;
  int64_t sentAt_ = 0;

 private:
  std::vector<int64_t> latencies_;
  std::string error_;
};

class WsLoad final : public Load {
 public:
  WsLoad(net::io_context& ioc, Plan& plan, size_t first) : Load(plan, first), ws_(net::make_strand(ioc)) {}

  // Connects and takes the greeting, synchronously: before the clock runs.
  std::string connect(const tcp::endpoint& endpoint, const std::string& host) {
    beast::error_code ec;
    ws_.next_layer().connect(endpoint, ec);
    if (!ec) ws_.next_layer().set_option(tcp::no_delay(true), ec);
    if (!ec) ws_.handshake(host, "/", ec);
    if (!ec) ws_.read(buffer_, ec);
    if (ec) return "connect: " + ec.message();
    auto data = buffer_.data();
    std::string_view greeting(static_cast<const char*>(data.data()), data.size());
    if (greeting.find(R"("type":"connected")") == std::string_view::npos)
      return "unexpected greeting: " + std::string(greeting);
    buffer_.consume(buffer_.size());
    ws_.text(true);
    return {};
  }

  void start() override {
    net::post(ws_.get_executor(), [this] { send(); });
  }

 private:
  void send() {
    if (stopping()) return stop({});
    const std::string& text = plan_.wsTexts[next_ % kRequests];
    sentAt_ = bench::nowNs();
    ws_.async_write(net::buffer(text), [this](beast::error_code ec, size_t) {
      if (ec) return stop("write: " + ec.message());
      ws_.async_read(buffer_, [this](beast::error_code readEc, size_t) { onAnswer(readEc); });
    });
  }

  void onAnswer(beast::error_code ec) {
    if (ec) return stop("read: " + ec.message());
    auto data = buffer_.data();
    std::string_view answer(static_cast<const char*>(data.data()), data.size());
    if (bench::requestIdOf(answer) != plan_.wsIds[next_ % kRequests])
      return stop("answer for another request: " + std::string(answer));
    if (bench::carriesError(answer)) return stop("refused: " + std::string(answer));
    buffer_.consume(buffer_.size());
    answered();
    send();
  }

  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

// gRPC's completion queue API, each load thread polling a queue of its
// own for its connections: no thread hand-off per call, unlike the
// callback API, whose completions run on gRPC's executor threads.
struct Poller {
  grpc::CompletionQueue queue;
  int active = 0;  // connections still placing orders; the polling thread's once polling
};

class GrpcLoad final : public Load {
 public:
  GrpcLoad(Plan& plan, size_t first, const std::string& addr, Poller& poller) : Load(plan, first), poller_(poller) {
    grpc::ChannelArguments args;
    // One connection per client, as separate processes would have.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // What a call costs the tool shares the CPU with the server at 1 CPU:
    // no retry buffering, no deadline filters (no call sets a deadline),
    // and no BDP pings, which would also cost the server a ping answer.
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetInt(GRPC_ARG_MINIMAL_STACK, 1);
    args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    stub_ = doded::DODEDService::NewStub(grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args));
    ++poller_.active;
  }

  // The first call connects the channel: made before the clock runs.
  std::string connect() {
    grpc::ClientContext context;
    doded::PlaceOrderResponse response;
    grpc::Status status = stub_->PlaceOrder(&context, plan_.grpcRequests[next_++ % kRequests], &response);
    return status.ok() ? std::string() : "PlaceOrder failed: " + status.error_message();
  }

  void start() override { send(); }

  // The call's completion, taken from the queue by its polling thread.
  void onAnswer(bool ok) {
    if (!ok) return finish("PlaceOrder: the call did not complete");
    if (!status_.ok()) return finish("PlaceOrder failed: " + status_.error_message());
    if (response_.status() == doded::REJECTED) return finish("rejected: " + response_.message());
    answered();
    send();
  }

 private:
  void send() {
    if (stopping()) return finish({});
    // A context serves one call; the last call is over once its tag is out of the queue.
    context_.emplace();
    sentAt_ = bench::nowNs();
    reader_ = stub_->AsyncPlaceOrder(&*context_, plan_.grpcRequests[next_ % kRequests], &poller_.queue);
    reader_->Finish(&response_, &status_, this);
  }

  void finish(std::string error) {
    stop(std::move(error));
    if (--poller_.active == 0) poller_.queue.Shutdown();
  }

  Poller& poller_;
  std::unique_ptr<doded::DODEDService::Stub> stub_;
  std::optional<grpc::ClientContext> context_;
  std::unique_ptr<grpc::ClientAsyncResponseReader<doded::PlaceOrderResponse>> reader_;
  doded::PlaceOrderResponse response_;
  grpc::Status status_;
};

void poll(Poller& poller) {
  void* tag = nullptr;
  bool ok = false;
  while (poller.queue.Next(&tag, &ok)) static_cast<GrpcLoad*>(tag)->onAnswer(ok);
}

int64_t percentile(std::vector<int64_t>& values, double q) {
  if (values.empty()) return 0;
  size_t at = static_cast<size_t>(q * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

int64_t usableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

void sleepNs(int64_t ns) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

}  // namespace

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"protocol", "addr", "clients", "threads", "ms", "warmup-ms"});
  const std::string protocol = flags.text("protocol", "ws");
  const std::string addr = flags.text("addr", protocol == "ws" ? "127.0.0.1:8081" : "127.0.0.1:9090");
  const int64_t clients = flags.number("clients", 1);
  const int64_t threads = flags.number("threads", usableCpus());
  const int64_t measuredNs = flags.number("ms", 2000) * 1'000'000;
  const int64_t warmUpNs = flags.number("warmup-ms", 300) * 1'000'000;
  if (protocol != "ws" && protocol != "grpc") bench::fail("node_load: -protocol is ws or grpc");
  if (clients < 1 || threads < 1 || measuredNs <= 0 || warmUpNs < 0)
    bench::fail("node_load: -clients, -threads and -ms must be positive");

  Plan plan;
  for (size_t i = 0; i < kRequests; ++i) {
    plan.wsTexts.push_back(bench::wsPlaceOrder(i, i + 1));
    plan.wsIds.push_back("req-" + std::to_string(i + 1));
    plan.grpcRequests.push_back(bench::grpcPlaceOrder(i));
  }

  // Debian's Abseil tracks the lock order of every gRPC mutex, as the
  // node's server setup turns off too.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  net::io_context ioc(static_cast<int>(threads));
  std::vector<std::unique_ptr<Poller>> pollers;
  if (protocol == "grpc") {
    for (int64_t i = 0; i < std::min(threads, clients); ++i) pollers.push_back(std::make_unique<Poller>());
  }
  std::vector<std::unique_ptr<Load>> loads;
  for (int64_t c = 0; c < clients; ++c) {
    // Clients start a cycle of the mix apart.
    const size_t first = static_cast<size_t>(c) * 4 % kRequests;
    std::string error;
    if (protocol == "ws") {
      std::string host, port;
      uint16_t portNumber = 0;
      boost::system::error_code ec;
      auto address = net::ip::make_address(bench::splitHostPort(addr, host, port) ? host : "", ec);
      auto [end, parseEc] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
      if (ec || parseEc != std::errc() || end != port.data() + port.size())
        bench::fail("node_load: -addr needs a numeric address and port: " + addr);
      tcp::endpoint endpoint(address, portNumber);
      auto load = std::make_unique<WsLoad>(ioc, plan, first);
      error = load->connect(endpoint, host);
      loads.push_back(std::move(load));
    } else {
      auto load = std::make_unique<GrpcLoad>(plan, first, addr, *pollers[static_cast<size_t>(c) % pollers.size()]);
      error = load->connect();
      loads.push_back(std::move(load));
    }
    if (!error.empty()) bench::fail("node_load: " + error);
  }

  for (auto& load : loads) load->start();
  std::vector<std::thread> pool;
  if (protocol == "ws") {
    for (int64_t i = 0; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  } else {
    for (auto& poller : pollers) pool.emplace_back([&poller] { poll(*poller); });
  }
  sleepNs(warmUpNs);
  const int64_t start = bench::nowNs();
  plan.phase.store(kMeasured, std::memory_order_release);
  sleepNs(measuredNs);
  plan.phase.store(kStopping, std::memory_order_release);
  const int64_t end = bench::nowNs();
  for (auto& thread : pool) thread.join();

  std::vector<int64_t> all;
  for (auto& load : loads) {
    if (!load->error().empty()) bench::fail("node_load: " + load->error());
    all.insert(all.end(), load->latencies().begin(), load->latencies().end());
  }
  const double seconds = static_cast<double>(end - start) / 1e9;
  const auto placed = static_cast<int64_t>(all.size());
  base::writeOut("protocol=" + protocol + " clients=" + std::to_string(clients) +
                 " threads=" + std::to_string(threads) + " orders=" + std::to_string(placed) +
                 " elapsed_us=" + std::to_string((end - start) / 1000) +
                 " orders_per_s=" + std::to_string(static_cast<int64_t>(static_cast<double>(placed) / seconds)) +
                 " p50_us=" + std::to_string(percentile(all, 0.5) / 1000) +
                 " p99_us=" + std::to_string(percentile(all, 0.99) / 1000) + "\n");
  base::exitNow(0);
}
