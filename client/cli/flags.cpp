#include "client/cli/flags.h"

namespace cli {

void defineClientFlags(FlagSet& flags, Options& options) {
  flags.addString("protocol", &options.protocol, "ws", "Protocol: ws or grpc");
  flags.addString("ws-url", &options.wsUrl, "ws://localhost:8081", "WebSocket server URL");
  flags.addString("grpc-addr", &options.grpcAddr, "localhost:9090", "gRPC server address");
  flags.addString("key", &options.key, "", "API key for authentication");
  flags.addString("secret", &options.secret, "", "API secret for authentication");
  flags.addBool("i", &options.interactive, false, "Interactive mode");
  flags.addBool("v", &options.verbose, false, "Verbose output");
}

}  // namespace cli
