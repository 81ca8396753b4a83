/*
 * Binds the client's command-line flags to the fields of Options with their defaults, and checks
 * the parsed result for combinations that must not run. The check reads options.args and both
 * credentials, so these must be filled in first.
 */
#include "client/cli/flags.h"

namespace client::cli {

void defineClientFlags(FlagSet& flags, Options& options) {
  flags.addString("protocol", &options.protocol, "ws", "Protocol: ws or grpc");
  flags.addString("ws-url", &options.wsUrl, "ws://localhost:8081", "WebSocket server URL");
  flags.addString("grpc-addr", &options.grpcAddr, "localhost:9090", "gRPC server address");
  flags.addString("key", &options.key, "", "API key for authentication");
  flags.addString("secret", &options.secret, "", "API secret for authentication");
  flags.addBool("i", &options.interactive, false, "Interactive mode");
  flags.addBool("v", &options.verbose, false, "Verbose output");
}

std::optional<std::string> flagMisuse(const FlagSet& flags, const Options& options) {
  // The shell ignores what follows its flags.
  if (!options.interactive) {
    // Index 0 is the command itself, so the check covers the words after it.
    for (size_t i = 1; i < options.args.size(); ++i) {
      if (auto written = flags.writtenFlag(options.args[i])) {
        return "flag " + std::string(*written) + " must come before the command";
      }
    }
  }
  if (options.key.empty() != options.secret.empty()) return "-key and -secret go together: give both or neither";
  return std::nullopt;
}

}  // namespace client::cli
