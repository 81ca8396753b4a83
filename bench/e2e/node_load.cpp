// Orders per second through a server: -clients connections (WebSocket, or
// gRPC connections), each placing orders of the mix one at a time, buys and
// sells so the node's engine matches. The node and its floors are driven
// alike. The tool must not bound the figure, so it does little per order:
// the requests are built once, WebSocket answers are matched by scanning
// for their request id, and all connections share -threads threads (the
// CPUs the process may use by default) instead of one thread each: Beast
// I/O threads, or threads polling gRPC connections written by hand.
// Orders of the first -warmup-ms are not counted; then -ms are measured.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/output.h"
#include "base/usable_cpus.h"
#include "bench/e2e/clock.h"
#include "bench/e2e/envelope_scan.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "bench/e2e/grpc_order.h"
#include "bench/e2e/grpc_wire.h"
#include "bench/e2e/order_mix.h"
#include "bench/e2e/ws_conn.h"
#include "proto/doded.pb.h"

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
  std::vector<std::string> grpcFrames;  // for stream 1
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

// gRPC calls written on plain sockets (grpc_wire.h), each load thread
// waiting on an epoll set of its own connections: one write and one read
// per call, no thread hand-off, and a few hundred bytes per connection,
// so that at 1 CPU the tool takes little of the CPU from the server, and
// no more per call as connections grow.
class GrpcLoad;
struct Poller {
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<GrpcLoad*> loads;
  int active = 0;  // connections still placing orders; the polling thread's once polling
};

class GrpcLoad final : public Load {
 public:
  GrpcLoad(Plan& plan, size_t first, Poller& poller) : Load(plan, first), poller_(poller) {
    poller_.loads.push_back(this);
  }
  ~GrpcLoad() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects, exchanges settings and places the first order, waiting for
  // each: before the clock runs.
  std::string connect(const tcp::endpoint& endpoint) {
    fd_ = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::string("socket: ") + std::strerror(errno);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval wait{10, 0};  // a server that does not answer at all
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0)
      return std::string("connect: ") + std::strerror(errno);
    out_ = bench::clientPreface();
    send();
    while (inCall_ && error().empty()) onReadable();
    if (!error().empty()) return error();
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = this;
    if (::epoll_ctl(poller_.epoll, EPOLL_CTL_ADD, fd_, &event) != 0)
      return std::string("epoll_ctl: ") + std::strerror(errno);
    active_ = true;
    ++poller_.active;
    return {};
  }

  void start() override { send(); }

  void onEvent(uint32_t events) {
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) onReadable();
    if (events & EPOLLOUT) flush();
  }

  bool active() const { return active_; }
  void finish(std::string error) {
    stop(std::move(error));
    if (!active_) return;
    active_ = false;
    ::epoll_ctl(poller_.epoll, EPOLL_CTL_DEL, fd_, nullptr);
    --poller_.active;
  }

 private:
  // Room for the largest frame a server sends unless told otherwise.
  static constexpr size_t kReadSize = 64 * 1024;
  // No answer to a PlaceOrder comes near this; a server sending more is at fault.
  static constexpr size_t kMostMessage = 64 * 1024;

  void send() {
    if (active_ && stopping()) return finish({});
    const std::string& frames = plan_.grpcFrames[next_ % kRequests];
    out_ += frames;
    bench::setStreamId(out_.data() + out_.size() - frames.size(), frames.size(), streamId_);
    inCall_ = true;
    message_.clear();
    sentAt_ = bench::nowNs();
    flush();
  }

  // Writes what is queued; the rest goes once the socket takes it.
  void flush() {
    while (!out_.empty()) {
      const ssize_t wrote = ::write(fd_, out_.data(), out_.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watchWrites(true);
      if (wrote <= 0) return finish(std::string("write: ") + std::strerror(errno));
      out_.erase(0, static_cast<size_t>(wrote));
    }
    watchWrites(false);
  }

  void watchWrites(bool on) {
    if (!active_ || on == watchingWrites_) return;
    watchingWrites_ = on;
    epoll_event event{};
    event.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    event.data.ptr = this;
    ::epoll_ctl(poller_.epoll, EPOLL_CTL_MOD, fd_, &event);
  }

  void onReadable() {
    const ssize_t got = ::read(fd_, in_.data() + inSize_, in_.size() - inSize_);
    if (got < 0 && errno == EINTR) return;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (active_) return;
      return finish("no answer within 10 s");
    }
    if (got < 0) return finish(std::string("read: ") + std::strerror(errno));
    if (got == 0) return finish("the server closed the connection");
    inSize_ += static_cast<size_t>(got);
    size_t used = 0;
    bench::Frame frame;
    while (error().empty()) {
      const size_t size = bench::readFrame(std::string_view(in_.data() + used, inSize_ - used), frame);
      if (size == 0) break;
      used += size;
      onFrame(frame);
    }
    std::memmove(in_.data(), in_.data() + used, inSize_ - used);
    inSize_ -= used;
    if (inSize_ == in_.size()) return finish("a frame larger than the tool reads");
    flush();
  }

  void onFrame(const bench::Frame& frame) {
    switch (frame.type) {
      case bench::kSettings:
        if (!(frame.flags & bench::kAck)) out_ += bench::settingsAck();
        return;
      case bench::kPing:
        if (!(frame.flags & bench::kAck)) out_ += bench::pingAck(frame.payload);
        return;
      case bench::kGoAway:
        return finish("the server sent GOAWAY");
      case bench::kRstStream:
        if (frame.streamId == streamId_) finish("PlaceOrder: the server reset the call");
        return;
      case bench::kData:
        if (frame.streamId != streamId_) return;
        received_ += frame.payload.size();
        onData(frame);
        break;
      case bench::kHeaders:
      case bench::kContinuation:
        if (frame.streamId != streamId_) return;
        if (frame.type == bench::kHeaders) ending_ = frame.flags & bench::kEndStream;
        if (!(frame.flags & bench::kEndHeaders)) return;
        break;
      default:
        return;
    }
    if (ending_) onAnswer();
  }

  void onData(const bench::Frame& frame) {
    std::string_view data = frame.payload;
    if (frame.flags & bench::kPadded) {
      const size_t padding = data.empty() ? 0 : static_cast<unsigned char>(data[0]);
      data = data.size() > padding ? data.substr(1, data.size() - 1 - padding) : std::string_view();
    }
    if (message_.size() + data.size() > kMostMessage) return finish("PlaceOrder: an answer too large");
    message_.append(data);
    ending_ = frame.flags & bench::kEndStream;
    // The connection's window, given back long before it runs out.
    if (received_ >= (1u << 30)) {
      out_ += bench::windowUpdate(0, static_cast<uint32_t>(received_));
      received_ = 0;
    }
  }

  // The call is over: its answer message says how it went.
  void onAnswer() {
    ending_ = false;
    inCall_ = false;
    streamId_ += 2;
    // A call that fails ends with its status alone, in headers not decoded here.
    if (message_.size() < 5) return finish("PlaceOrder failed: the call ended without an answer");
    if (!response_.ParseFromArray(message_.data() + 5, static_cast<int>(message_.size() - 5)))
      return finish("PlaceOrder: an answer that does not parse");
    if (response_.status() == doded::REJECTED) return finish("rejected: " + response_.message());
    if (!active_) {  // the first call, made by connect()
      ++next_;
      return;
    }
    answered();
    send();
  }

  Poller& poller_;
  int fd_ = -1;
  bool active_ = false;  // in its poller's set
  bool inCall_ = false;
  bool ending_ = false;  // the call's last frame came, maybe its headers not all yet
  bool watchingWrites_ = false;
  uint32_t streamId_ = 1;
  size_t received_ = 0;
  std::vector<char> in_ = std::vector<char>(kReadSize);
  size_t inSize_ = 0;
  std::string out_;
  std::string message_;
  doded::PlaceOrderResponse response_;
};

// Polls until every connection is done. A server that stops answering
// would hold the thread for ever: once the run is over, its connections
// have 10 s to finish their last call.
void poll(Plan& plan, Poller& poller) {
  epoll_event events[64];
  int64_t stoppedAt = 0;
  while (poller.active > 0) {
    const int ready = ::epoll_wait(poller.epoll, events, 64, 100);
    if (ready < 0 && errno != EINTR) bench::fail(std::string("node_load: epoll_wait: ") + std::strerror(errno));
    for (int i = 0; i < ready; ++i) static_cast<GrpcLoad*>(events[i].data.ptr)->onEvent(events[i].events);
    if (plan.phase.load(std::memory_order_acquire) != kStopping) continue;
    if (stoppedAt == 0) stoppedAt = bench::nowNs();
    if (bench::nowNs() - stoppedAt < 10'000'000'000) continue;
    for (GrpcLoad* load : poller.loads) {
      if (load->active()) load->finish("PlaceOrder: no answer within 10 s");
    }
  }
}

int64_t percentile(std::vector<int64_t>& values, double q) {
  if (values.empty()) return 0;
  size_t at = static_cast<size_t>(q * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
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
  const int64_t threads = flags.number("threads", base::usableCpus());
  const int64_t measuredNs = flags.number("ms", 2000) * 1'000'000;
  const int64_t warmUpNs = flags.number("warmup-ms", 300) * 1'000'000;
  if (protocol != "ws" && protocol != "grpc") bench::fail("node_load: -protocol is ws or grpc");
  if (clients < 1 || threads < 1 || measuredNs <= 0 || warmUpNs < 0)
    bench::fail("node_load: -clients, -threads and -ms must be positive");

  Plan plan;
  for (size_t i = 0; i < kRequests; ++i) {
    plan.wsTexts.push_back(bench::wsPlaceOrder(i, i + 1));
    plan.wsIds.push_back("req-" + std::to_string(i + 1));
    plan.grpcFrames.push_back(
        bench::unaryCallFrames(addr, "/doded.DODEDService/PlaceOrder", bench::grpcPlaceOrder(i).SerializeAsString()));
  }

  net::io_context ioc(static_cast<int>(threads));
  std::vector<std::unique_ptr<Poller>> pollers;
  if (protocol == "grpc") {
    for (int64_t i = 0; i < std::min(threads, clients); ++i) pollers.push_back(std::make_unique<Poller>());
  }
  std::string host, port;
  uint16_t portNumber = 0;
  boost::system::error_code ec;
  auto address = net::ip::make_address(bench::splitHostPort(addr, host, port) ? host : "", ec);
  auto [portEnd, parseEc] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
  if (ec || parseEc != std::errc() || portEnd != port.data() + port.size())
    bench::fail("node_load: -addr needs a numeric address and port: " + addr);
  const tcp::endpoint endpoint(address, portNumber);

  std::vector<std::unique_ptr<Load>> loads;
  for (int64_t c = 0; c < clients; ++c) {
    // Clients start a cycle of the mix apart.
    const size_t first = static_cast<size_t>(c) * 4 % kRequests;
    std::string error;
    if (protocol == "ws") {
      auto load = std::make_unique<WsLoad>(ioc, plan, first);
      error = load->connect(endpoint, host);
      loads.push_back(std::move(load));
    } else {
      auto load = std::make_unique<GrpcLoad>(plan, first, *pollers[static_cast<size_t>(c) % pollers.size()]);
      error = load->connect(endpoint);
      loads.push_back(std::move(load));
    }
    if (!error.empty()) bench::fail("node_load: " + error);
  }

  for (auto& load : loads) load->start();
  std::vector<std::thread> pool;
  if (protocol == "ws") {
    for (int64_t i = 0; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  } else {
    for (auto& poller : pollers) pool.emplace_back([&plan, &poller] { poll(plan, *poller); });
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
