// vo-roziro-grpc: the gRPC transport and no WebSocket one; vo-roziro starts
// it for gRPC only.
#include <string>

#include "client/cli/entry.h"
#include "client/grpc/grpc_commands.h"
#include "client/grpc/handover.h"
#include "client/main/start.h"

namespace {

base::Status noWebSocket(client::core::ClientManager&, const std::string&, bool) {
  return base::makeError("dial failed: vo-roziro-grpc has no WebSocket transport (vo-roziro has)");
}

}  // namespace

int main(int argc, char** argv) {
  client::main::start(client::rpc::AcceptOwnBuildHandOver);
  client::cli::runClient(argc, argv, {.connectWs = noWebSocket, .connectGrpc = client::rpc::ConnectGrpc});
}
