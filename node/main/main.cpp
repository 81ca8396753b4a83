// vo-roziro-node: the sandbox exchange node, serving WebSocket and gRPC.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/standard_descriptors.h"
#include "grpc_support/quiet.h"
#include "node/engine/shared_engine.h"
#include "node/grpc/server.h"
#include "node/limits.h"
#include "node/log/request_log.h"
#include "node/main/flags.h"
#include "node/main/seed.h"
#include "node/ws/server.h"

namespace {

int signalPipe[2] = {-1, -1};

// Threads that libraries start before main do not share a signal mask set
// here, so a handler (which any thread may run) wakes the main thread.
void onStopSignal(int signal) {
  unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &number, 1);
}

void installStopSignals() {
  if (::pipe(signalPipe) != 0) {
    base::writeErr("vo-roziro-node: cannot create the signal pipe\n");
    base::exitNow(1);
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int waitForStopSignal() {
  unsigned char number = 0;
  while (::read(signalPipe[0], &number, 1) != 1) {
  }
  return number;
}

// A thousand connections need more descriptors than the usual soft limit.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

node::engine::EngineOptions engineOptions(const node::NodeLimits& limits) {
  node::engine::EngineOptions options;
  options.tradeHistory = limits.tradeHistory;
  options.finishedOrderHistory = limits.finishedOrderHistory;
  options.maxOpenOrdersPerUser = limits.maxOpenOrdersPerUser;
  options.maxRestingOrders = limits.maxRestingOrders;
  options.maxRestingUsers = limits.maxRestingUsers;
  return options;
}

// Places the seed file's orders; any failure, running out of memory
// included, ends the node with status 2 before it listens.
void placeSeedOrExit(node::engine::SharedEngine& engine, const std::string& path, const node::NodeLimits& limits) {
  const std::string prefix = "vo-roziro-node: -seed ";
  // Made before the orders take the memory that writing it might need.
  const std::string outOfMemory = prefix + path + ": out of memory\n";
  base::Status seeded;
  try {
    seeded = engine.call([&](node::engine::Engine& e) { return node::main::placeSeed(path, limits.maxSeedLine, e); });
  } catch (const std::bad_alloc&) {
    base::writeErr(outOfMemory);
    base::exitNow(2);
  }
  if (!seeded) {
    base::writeErr(prefix + seeded.error().message + "\n");
    base::exitNow(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::openClosedStandardDescriptors();
  // A malformed request gets its gRPC error, not lines of the library's own.
  grpcsupport::silenceGrpcLogging();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options =
      node::main::parseNodeFlags(args, std::getenv(node::main::kKeyVariable), std::getenv(node::main::kSecretVariable));
  if (!options) {
    base::writeErr(options.error().message + "\n" + node::main::nodeUsage());
    base::exitNow(2);
  }
  if (options->help) {
    base::writeErr(node::main::nodeUsage());
    base::exitNow(0);
  }
  base::maskArgumentValues(options->secretSpots, argc, argv);

  installStopSignals();
  std::signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  const node::NodeLimits limits;
  node::engine::SharedEngine engine(options->markets, engineOptions(limits));
  if (!options->seed.empty()) placeSeedOrExit(engine, options->seed, limits);

  node::ws::ServerOptions wsOptions;
  wsOptions.verbose = options->verbose;
  if (!options->key.empty()) wsOptions.credentials = node::ws::Credentials{options->key, options->secret};
  node::ws::WsServer ws(engine, wsOptions, limits);
  auto wsBound = ws.start(options->wsAddr.host, options->wsAddr.port);
  if (!wsBound) {
    base::writeErr("vo-roziro-node: websocket: " + wsBound.error().message + "\n");
    base::exitNow(1);
  }
  if (options->verbose) {
    const int threads = ws.ioThreads();
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    base::writeErr(node::log::utcText(now.count()) + " ws " + *wsBound + " serving on " + std::to_string(threads) +
                   " I/O thread" + (threads == 1 ? "" : "s") + "\n");
  }

  node::rpc::ServiceOptions rpcOptions;
  rpcOptions.verbose = options->verbose;
  rpcOptions.credentialsRequired = !options->key.empty();
  node::rpc::GrpcServer grpc(engine, rpcOptions, limits);
  auto grpcBound = grpc.start(options->grpcAddr.host, options->grpcAddr.port);
  if (!grpcBound) {
    // Nothing of this node stays listening, not even for a moment.
    ws.stop();
    base::writeErr("vo-roziro-node: grpc: " + grpcBound.error().message + "\n");
    base::exitNow(1);
  }
  base::writeOut("ws listening on " + *wsBound + "\n");
  base::writeOut("grpc listening on " + *grpcBound + "\n");

  int signal = waitForStopSignal();
  if (options->verbose) base::writeErr(std::string("vo-roziro-node: ") + strsignal(signal) + ", stopping\n");
  ws.stop();
  grpc.stop();
  // Live gRPC threads and static destructors do not mix.
  base::exitNow(0);
}
