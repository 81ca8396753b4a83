// vo-roziro: the WebSocket transport; gRPC by handing the process over to
// vo-roziro-grpc, so that this program carries no gRPC library.
#include "client/cli/entry.h"
#include "client/grpc/launcher.h"
#include "client/main/start.h"
#include "client/ws/ws_client.h"

int main(int argc, char** argv) {
  client::main::start(client::rpc::AcceptNoHandOver);
  client::cli::runClient(argc, argv,
                         {.connectWs = client::ws::ConnectWs, .connectGrpc = client::rpc::HandOverToGrpcProgram});
}
