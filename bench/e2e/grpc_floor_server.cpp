// The node's floor over gRPC: the callback API's PlaceOrder of
// doded.DODEDService answering every call at once with a fixed answer of
// the node's size, on gRPC's own threads, in a server set up as the
// node's is (limits, reflection, health service). Runs until SIGTERM or
// SIGINT.
#include <csignal>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "base/output.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "node/grpc/builder_options.h"
#include "node/limits.h"
#include "proto/doded.grpc.pb.h"

namespace {

class Floor final : public doded::DODEDService::CallbackService {
  grpc::ServerUnaryReactor* PlaceOrder(grpc::CallbackServerContext* context, const doded::PlaceOrderRequest*,
                                       doded::PlaceOrderResponse* response) override {
    response->set_order_id(1000000);
    response->set_status(doded::FILLED);
    response->set_message("filled 0.2");
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"port"});
  const int64_t port = flags.number("port", 0);
  if (port < 0 || port > 65535) bench::fail("grpc_floor_server: -port must be 0 to 65535");

  // Blocked before gRPC starts its threads, so that only sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Floor floor;
  grpc::ServerBuilder builder;
  int selected = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &selected);
  builder.RegisterService(&floor);
  node::rpc::configureBuilder(builder, node::NodeLimits{});
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || selected == 0) bench::fail("grpc_floor_server: cannot listen");
  base::writeOut("grpc listening on 127.0.0.1:" + std::to_string(selected) + "\n");
  int signal = 0;
  sigwait(&stop, &signal);
  // Live gRPC threads and static destructors do not mix.
  base::exitNow(0);
}
