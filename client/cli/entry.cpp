#include "client/cli/entry.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/output.h"
#include "client/cli/dial_hint.h"
#include "client/cli/flags.h"
#include "client/cli/oneshot.h"
#include "client/cli/shell.h"
#include "client/cli/signal_task.h"
#include "client/ws/ws_client.h"

namespace client::cli {
namespace {

constexpr auto kGreetingWait = std::chrono::seconds(5);

// Prints the failure of a start-up step; the program then ends with status 1.
bool startupFailed(const std::string& prefix, const base::Error& error) {
  base::writeErr(prefix + error.message + "\n");
  hintOnTerminal(error.message);
  return false;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int flagError(const FlagSet& flags, const std::string& program, const std::string& error) {
  base::writeErr(error + "\n");
  base::writeErr(flags.usage(program));
  return 2;
}

// Fills options; gives the status to end with when the command line
// ends the program here (help, a flag error).
std::optional<int> parseCommandLine(int argc, char** argv, Options& options) {
  const std::string program = argc > 0 ? argv[0] : "vo-roziro";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  FlagSet flags;
  defineClientFlags(flags, options);
  const FlagSet::Parsed parsed = flags.parse(args);
  switch (parsed.outcome) {
    case FlagSet::Outcome::Parsed:
      break;
    case FlagSet::Outcome::Help:
      base::writeErr(flags.usage(program));
      return 0;
    case FlagSet::Outcome::Error:
      return flagError(flags, program, parsed.error);
  }
  options.args = flags.remaining();
  base::maskArgumentValues(flags.valueSpots("secret"), argc, argv);
  // A flag wins; the variables keep the secret out of the process list
  // from the start.
  if (!flags.wasSet("key")) options.key = environment("VO_ROZIRO_KEY");
  if (!flags.wasSet("secret")) options.secret = environment("VO_ROZIRO_SECRET");
  if (std::optional<std::string> misuse = flagMisuse(flags, options)) return flagError(flags, program, *misuse);
  return std::nullopt;
}

bool startWebSocket(core::ClientManager& manager, const Options& options, const Transports& transports) {
  if (auto status = transports.connectWs(manager, options.wsUrl, options.verbose); !status) {
    return startupFailed("WebSocket connection failed: ", status.error());
  }
  auto ws = ws::WsClientOf(manager);
  if (auto status = ws->WaitConnected(kGreetingWait); !status) {
    return startupFailed("WebSocket handshake failed: ", status.error());
  }
  if (options.verbose) base::writeOut("Connected to QV DEX via WebSocket\n");
  if (options.key.empty() || options.secret.empty()) return true;
  if (auto status = ws->Auth(options.key, options.secret); !status) {
    return startupFailed("Authentication failed: ", status.error());
  }
  if (options.verbose) base::writeOut("Authenticated\n");
  return true;
}

bool startGrpc(core::ClientManager& manager, const Options& options, const Transports& transports) {
  if (auto status = transports.connectGrpc(manager, options.grpcAddr, options.verbose); !status) {
    return startupFailed("gRPC connection failed: ", status.error());
  }
  if (options.verbose) base::writeOut("Connected to QV DEX via gRPC\n");
  return true;
}

bool start(core::ClientManager& manager, const Options& options, const Transports& transports) {
  if (options.protocol == core::kProtocolWs) return startWebSocket(manager, options, transports);
  if (options.protocol == core::kProtocolGrpc) return startGrpc(manager, options, transports);
  base::writeErr("Unknown protocol: " + options.protocol + " (use ws or grpc)\n");
  return false;
}

// Everything but the exit: gives the status the process ends with.
int run(int argc, char** argv, core::ClientManager& manager, const Transports& transports) {
  Options options;
  if (const std::optional<int> status = parseCommandLine(argc, argv, options)) return *status;
  if (!start(manager, options, transports)) return 1;
  armSignalTask(manager);
  const bool shell = options.interactive || options.args.empty();
  const int status = shell ? runInteractive(manager) : runCommand(manager, options.args);
  // After a failure the process ends without the close: the system
  // releases the connections.
  if (status == 0) (void)manager.Close();
  return status;
}

// Whatever runs out of memory, on any thread, ends the process with a
// message instead of an abort.
void outOfMemory() {
  base::writeErr("Error: out of memory\n");
  base::exitNow(1);
}

}  // namespace

void runClient(int argc, char** argv, const Transports& transports) {
  std::set_new_handler(outOfMemory);
  base::exitOnStdoutFailure();
  base::keepArguments(argc, argv);
  // The manager outlives the exit: its transports' threads must not race
  // against their own teardown.
  auto manager = core::NewClientManager();
  base::exitNow(run(argc, argv, *manager, transports));
}

}  // namespace client::cli
