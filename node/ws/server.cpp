/*
 * Runs the WebSocket server's listening socket and I/O threads. start binds the socket, builds the
 * ServerCore, posts the first accept and then launches one thread per lane; each accepted socket
 * goes to the lane with the fewest connections. Accepting, retrying and the stopping flag all live
 * on one strand, so stop posts its work there instead of touching them directly. It then waits a
 * limited time for the connections to close before it ends the threads.
 */
#include "node/ws/server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/mutex.h"
#include "base/usable_cpus.h"
#include "node/ws/core.h"

namespace node::ws {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// At least 1 and at most 4: 16 usable CPUs give 4, and 2 give 2.
int defaultIoThreads() {
  return std::clamp(base::usableCpus(), 1, 4);
}

// The order of the members matters: threads comes before lanes, which is sized by it, and the
// strand, acceptor and timer come after the lanes whose context they use.
struct WsServer::Impl {
  Impl(engine::SharedEngine& engine, ServerOptions options, const NodeLimits& limits)
      : engine(engine),
        options(std::move(options)),
        limits(limits),
        threads(this->options.ioThreads > 0 ? this->options.ioThreads : defaultIoThreads()),
        lanes(makeLanes(threads)) {}

  static std::vector<std::unique_ptr<IoLane>> makeLanes(int count) {
    std::vector<std::unique_ptr<IoLane>> made;
    for (int i = 0; i < count; ++i) made.push_back(std::make_unique<IoLane>());
    return made;
  }

  // On the acceptor's strand, which alone adds connections to the counts.
  void accept() {
    // The first lane wins a tie. Relaxed loads will do, as a count that is slightly out of date
    // only makes the spread less even.
    IoLane& lane = **std::min_element(lanes.begin(), lanes.end(), [](const auto& a, const auto& b) {
      return a->connections.load(std::memory_order_relaxed) < b->connections.load(std::memory_order_relaxed);
    });
    // The new socket is bound to the lane's context, while this handler runs on the acceptor's
    // strand. One accept is pending at a time, as the next starts from here.
    acceptor.async_accept(lane.context.get_executor(), [this, &lane](boost::system::error_code ec, tcp::socket socket) {
      // stop may have closed the acceptor while this handler was already queued.
      if (stopping || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors or the like: try again shortly, do not spin.
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](boost::system::error_code waitEc) {
          // The wait ends with an error when stop cancels the timer, and then accepting must not
          // resume.
          if (!waitEc) accept();
        });
        return;
      }
      startSession(*core, lane, std::move(socket));
      accept();
    });
  }

  engine::SharedEngine& engine;
  ServerOptions options;
  const NodeLimits limits;
  const int threads;
  base::Mutex mutex;
  std::condition_variable_any drained;
  bool connectionsGone VO_GUARDED_BY(mutex) = false;
  // Sessions may outlive the I/O threads in handlers still queued; the core
  // they point at is destroyed after the I/O contexts.
  std::unique_ptr<ServerCore> core;
  std::vector<std::unique_ptr<IoLane>> lanes;
  // Keeps run() from returning while a lane has nothing to do.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  net::strand<net::io_context::executor_type> acceptorStrand{lanes.front()->context.get_executor()};
  tcp::acceptor acceptor{acceptorStrand};
  net::steady_timer retry{acceptorStrand};
  bool stopping = false;  // on the acceptor's strand
  std::vector<std::thread> pool;
  uint16_t port = 0;
  bool running = false;
};

WsServer::WsServer(engine::SharedEngine& engine, ServerOptions options, const NodeLimits& limits)
    : impl_(std::make_unique<Impl>(engine, std::move(options), limits)) {}

WsServer::~WsServer() {
  stop();
}

base::Result<std::string> WsServer::start(const std::string& host, uint16_t port) {
  Impl& s = *impl_;
  if (s.running) return base::makeError("already started");
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  // A numeric address needs no lookup; any other host is resolved and its first result used.
  auto address = net::ip::make_address(host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, port);
  } else {
    tcp::resolver resolver(s.lanes.front()->context);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) return base::makeError("cannot resolve " + host + ": " + ec.message());
    endpoint = results.begin()->endpoint();
  }
  s.acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec keeps the first error.
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    std::string reason = ec.message();
    // Lowers the first letter so that the system's message reads on after the colon.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return base::makeError("cannot listen on " + host + ":" + std::to_string(port) + ": " + reason);
  }
  // Asked of the socket because port 0 lets the system choose one.
  auto bound = s.acceptor.local_endpoint();
  s.port = bound.port();

  auto markets = s.engine.call([](engine::Engine& engine) { return engine.markets(); });
  // Must exist before the first accept runs, since accept hands *core to each session.
  s.core = std::make_unique<ServerCore>(s.engine, s.options, s.limits, std::move(markets));
  for (auto& lane : s.lanes) s.work.push_back(net::make_work_guard(lane->context));
  net::post(s.acceptorStrand, [&s] { s.accept(); });
  s.running = true;
  // The work guards are in place by now, so no thread runs out of work and leaves early.
  for (auto& lane : s.lanes) s.pool.emplace_back([&context = lane->context] { context.run(); });

  // IPv6 addresses get brackets to set them apart from the port, as in [::1]:8080.
  std::string hostText =
      bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  return hostText + ":" + std::to_string(bound.port());
}

uint16_t WsServer::port() const {
  return impl_->port;
}

int WsServer::ioThreads() const {
  return impl_->threads;
}

size_t WsServer::unwrittenBytes() const {
  // Zero until start has made the core.
  return impl_->core ? impl_->core->unwritten.load(std::memory_order_relaxed) : 0;
}

size_t WsServer::unwrittenPeak() const {
  return impl_->core ? impl_->core->unwrittenPeak.load(std::memory_order_relaxed) : 0;
}

void WsServer::stop() {
  Impl& s = *impl_;
  // Makes a second call, such as the destructor's after an explicit stop, do nothing.
  if (!s.running) return;
  s.running = false;
  net::post(s.acceptorStrand, [&s] {
    s.stopping = true;
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    s.retry.cancel();
    s.core->hub.stop();
    // The callback reports the end of the connections to the thread waiting below.
    s.core->stop([&s] {
      base::MutexLock lock(s.mutex);
      s.connectionsGone = true;
      s.drained.notify_all();
    });
  });
  {
    // One second beyond the grace period: a grace of 2 seconds means waiting 3 at most.
    const auto deadline = std::chrono::steady_clock::now() + s.limits.closeGrace + std::chrono::seconds(1);
    base::MutexLock lock(s.mutex);
    // Checks the flag again after each wakeup, which may be spurious, and gives up at the
    // deadline.
    while (!s.connectionsGone && s.drained.wait_until(lock, deadline) != std::cv_status::timeout) {
    }
  }
  s.work.clear();
  // Makes run() return even if handlers are still queued, so the joins below do not wait for
  // connections that missed the deadline.
  for (auto& lane : s.lanes) lane->context.stop();
  for (std::thread& thread : s.pool) thread.join();
  s.pool.clear();
}

}  // namespace node::ws
