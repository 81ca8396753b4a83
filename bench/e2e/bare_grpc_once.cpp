// The floor for the one-shot ping: the gRPC libraries with their defaults,
// one Ping call. Built twice: linked dynamically and statically.
#include <chrono>
#include <string>

#include <grpcpp/grpcpp.h>

#include "base/output.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "proto/doded.grpc.pb.h"

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"addr"});
  auto start = std::chrono::system_clock::now();
  auto stub = doded::DODEDService::NewStub(
      grpc::CreateChannel(flags.text("addr", "127.0.0.1:9090"), grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  doded::PingRequest request;
  request.set_timestamp(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
  doded::PingResponse response;
  grpc::Status status = stub->Ping(&context, request, &response);
  if (!status.ok()) bench::fail("bare_grpc_once: Ping failed: " + status.error_message());
  auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start);
  base::writeOut("{\"latency_ns\":" + std::to_string(latency.count()) + "}\n");
  base::exitNow(0);
}
