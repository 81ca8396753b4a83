// grpc_hog -grpc HOST:PORT -calls N: starts N GetOrders calls for user
// "default" at once, then stops itself (SIGSTOP) without reading the
// answers, as a client that never reads would. bench/abuse measures the
// node meanwhile and ends the hog.
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "bench/e2e/flags.h"
#include "proto/doded.grpc.pb.h"

int main(int argc, char** argv) {
  bench::Flags flags(argc, argv, {"grpc", "calls"});
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(100 << 20);
  auto channel =
      grpc::CreateCustomChannel(flags.text("grpc", "127.0.0.1:9090"), grpc::InsecureChannelCredentials(), args);
  channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(5));
  auto stub = doded::DODEDService::NewStub(channel);
  grpc::CompletionQueue queue;
  int64_t calls = flags.number("calls", 1000);
  struct Call {
    grpc::ClientContext context;
    doded::GetOrdersResponse response;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<doded::GetOrdersResponse>> reader;
  };
  std::vector<std::unique_ptr<Call>> all;
  doded::GetOrdersRequest request;
  request.set_user_id("default");
  for (int64_t i = 0; i < calls; ++i) {
    auto call = std::make_unique<Call>();
    call->reader = stub->AsyncGetOrders(&call->context, request, &queue);
    call->reader->Finish(&call->response, &call->status, call.get());
    all.push_back(std::move(call));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  raise(SIGSTOP);
  return 0;
}
