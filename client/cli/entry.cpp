#include "client/cli/entry.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/output.h"
#include "client/cli/flags.h"
#include "client/cli/oneshot.h"
#include "client/cli/shell.h"
#include "client/cli/signal_task.h"
#include "client/grpc/grpc_commands.h"
#include "client/ws/ws_client.h"

namespace cli {
namespace {

constexpr auto kGreetingWait = std::chrono::seconds(5);

[[noreturn]] void startupFailed(const std::string& prefix, const base::Error& error) {
  base::writeErr(prefix + error.message + "\n");
  base::exitNow(1);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Overwrites the secret's bytes in the process's own argument memory, so
// that the process list (/proc/PID/cmdline, ps) no longer shows it.
void hideSecret(const FlagSet& flags, int argc, char** argv) {
  for (const auto& spot : flags.valueSpots("secret")) {
    const int index = static_cast<int>(spot.arg) + 1;  // argv[0] is the program
    if (index >= argc) continue;
    char* arg = argv[index];
    const size_t length = std::strlen(arg);
    if (spot.offset < length) std::memset(arg + spot.offset, 0, length - spot.offset);
  }
}

Options parseCommandLine(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "vo-roziro";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  FlagSet flags;
  Options options;
  defineClientFlags(flags, options);
  const FlagSet::Result parsed = flags.parse(args);
  switch (parsed.outcome) {
    case FlagSet::Outcome::Parsed:
      break;
    case FlagSet::Outcome::Help:
      base::writeErr(flags.usage(program));
      base::exitNow(0);
    case FlagSet::Outcome::Error:
      base::writeErr(parsed.error + "\n");
      base::writeErr(flags.usage(program));
      base::exitNow(2);
  }
  options.args = flags.remaining();
  hideSecret(flags, argc, argv);
  // A flag wins; the variables keep the secret out of the process list
  // from the start.
  if (!flags.wasSet("key")) options.key = environment("VO_ROZIRO_KEY");
  if (!flags.wasSet("secret")) options.secret = environment("VO_ROZIRO_SECRET");
  return options;
}

void startWebSocket(core::ClientManager& manager, const Options& options) {
  if (auto status = wsclient::ConnectWs(manager, options.wsUrl, options.verbose); !status) {
    startupFailed("WebSocket connection failed: ", status.error());
  }
  auto ws = wsclient::WsClientOf(manager);
  if (auto status = ws->WaitConnected(kGreetingWait); !status) {
    startupFailed("WebSocket handshake failed: ", status.error());
  }
  if (options.verbose) base::writeOut("Connected to QV DEX via WebSocket\n");
  if (options.key.empty() || options.secret.empty()) return;
  if (auto status = ws->Auth(options.key, options.secret); !status) {
    startupFailed("Authentication failed: ", status.error());
  }
  if (options.verbose) base::writeOut("Authenticated\n");
}

void startGrpc(core::ClientManager& manager, const Options& options) {
  if (auto status = grpcclient::ConnectGrpc(manager, options.grpcAddr, options.verbose); !status) {
    startupFailed("gRPC connection failed: ", status.error());
  }
  if (options.verbose) base::writeOut("Connected to QV DEX via gRPC\n");
}

// Whatever runs out of memory, on any thread, ends the process with a
// message instead of an abort.
void outOfMemory() {
  base::writeErr("Error: out of memory\n");
  base::exitNow(1);
}

}  // namespace

void runClient(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  base::exitOnStdoutFailure();
  base::keepArguments(argc, argv);
  const Options options = parseCommandLine(argc, argv);
  auto manager = core::NewClientManager();

  if (options.protocol == core::kProtocolWs) {
    startWebSocket(*manager, options);
  } else if (options.protocol == core::kProtocolGrpc) {
    startGrpc(*manager, options);
  } else {
    base::writeErr("Unknown protocol: " + options.protocol + " (use ws or grpc)\n");
    base::exitNow(1);
  }

  armSignalTask(*manager);

  if (options.interactive || options.args.empty()) {
    runInteractive(*manager);
  } else {
    runCommand(*manager, options.args);
  }
  (void)manager->Close();
  base::exitNow(0);
}

}  // namespace cli
