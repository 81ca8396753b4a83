#include "node/ws/server.h"

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "node/ws/core.h"

namespace node::ws {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct WsServer::Impl {
  Impl(engine::EngineThread& engine, ServerOptions options, const NodeLimits& limits)
      : engine(engine), options(std::move(options)), limits(limits) {}

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (core->stopping || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors or the like: try again shortly, do not spin.
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](boost::system::error_code waitEc) {
          if (!waitEc) accept();
        });
        return;
      }
      startSession(*core, std::move(socket));
      accept();
    });
  }

  engine::EngineThread& engine;
  ServerOptions options;
  const NodeLimits limits;
  std::mutex mutex;
  std::condition_variable drained;
  bool connectionsGone = false;  // guarded by mutex
  // Sessions may outlive the I/O thread in handlers still queued; the core
  // they point at is destroyed after the I/O context.
  std::unique_ptr<ServerCore> core;
  net::io_context ioc{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  net::steady_timer retry{ioc};
  std::thread thread;
  uint16_t port = 0;
  bool running = false;
};

WsServer::WsServer(engine::EngineThread& engine, ServerOptions options, const NodeLimits& limits)
    : impl_(std::make_unique<Impl>(engine, std::move(options), limits)) {}

WsServer::~WsServer() {
  stop();
  // Engine tasks already handed over may still post to the I/O context;
  // let them run before it goes away.
  impl_->engine.call([](engine::Engine&) {});
}

base::Result<std::string> WsServer::start(const std::string& host, uint16_t port) {
  Impl& s = *impl_;
  if (s.running) return base::makeError("already started");
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  auto address = net::ip::make_address(host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, port);
  } else {
    tcp::resolver resolver(s.ioc);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) return base::makeError("cannot resolve " + host + ": " + ec.message());
    endpoint = results.begin()->endpoint();
  }
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    std::string reason = ec.message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return base::makeError("cannot listen on " + host + ":" + std::to_string(port) + ": " + reason);
  }
  auto bound = s.acceptor.local_endpoint();
  s.port = bound.port();

  auto markets = s.engine.call([](engine::Engine& engine) { return engine.markets(); });
  s.core = std::make_unique<ServerCore>(s.ioc, s.engine, s.options, s.limits, std::move(markets));
  s.core->onLastConnectionGone = [&s] {
    std::lock_guard lock(s.mutex);
    s.connectionsGone = true;
    s.drained.notify_all();
  };
  s.work.emplace(s.ioc.get_executor());
  s.accept();
  s.running = true;
  s.thread = std::thread([&s] { s.ioc.run(); });

  std::string hostText =
      bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  return hostText + ":" + std::to_string(bound.port());
}

uint16_t WsServer::port() const {
  return impl_->port;
}

size_t WsServer::unwrittenBytes() const {
  return impl_->core ? impl_->core->unwritten.load(std::memory_order_relaxed) : 0;
}

size_t WsServer::unwrittenPeak() const {
  return impl_->core ? impl_->core->unwrittenPeak.load(std::memory_order_relaxed) : 0;
}

void WsServer::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.running = false;
  net::post(s.ioc, [&s] {
    ServerCore& core = *s.core;
    core.stopping = true;
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    s.retry.cancel();
    core.hub.stop();
    if (core.connections.empty()) return core.onLastConnectionGone();
    // closeGoingAway never removes a connection inline.
    for (Connection* connection : core.connections) connection->closeGoingAway();
  });
  {
    std::unique_lock lock(s.mutex);
    s.drained.wait_for(lock, s.limits.closeGrace + std::chrono::seconds(1), [&s] { return s.connectionsGone; });
  }
  s.work.reset();
  s.ioc.stop();
  s.thread.join();
}

}  // namespace node::ws
