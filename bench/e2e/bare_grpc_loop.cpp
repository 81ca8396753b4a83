// The floor for the shell over gRPC: the generated stub on one channel,
// the same PlaceOrder calls one at a time.
#include <string>

#include <grpcpp/grpcpp.h>

#include "base/output.h"
#include "bench/e2e/clock.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "bench/e2e/grpc_order.h"
#include "proto/doded.grpc.pb.h"

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"addr", "n"});
  const std::string addr = flags.text("addr", "127.0.0.1:9090");
  const int64_t count = flags.number("n", 10000);

  int64_t start = bench::nowNs();
  auto stub = doded::DODEDService::NewStub(grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
  // Stays equal to start when n is 0, so first_call_us is then 0.
  int64_t firstDone = start;
  for (int64_t i = 0; i < count; ++i) {
    // gRPC allows a ClientContext to serve one call only, so each turn makes a new one.
    grpc::ClientContext context;
    doded::PlaceOrderResponse response;
    grpc::Status status = stub->PlaceOrder(&context, bench::grpcPlaceOrder(static_cast<uint64_t>(i)), &response);
    if (!status.ok()) bench::fail("bare_grpc_loop: PlaceOrder failed: " + status.error_message());
    if (response.status() == doded::REJECTED) bench::fail("bare_grpc_loop: rejected: " + response.message());
    // A gRPC channel connects lazily, so the first call also carries the connection setup, which
    // is why it is reported apart.
    if (i == 0) firstDone = bench::nowNs();
  }
  int64_t end = bench::nowNs();
  // loop_us runs from before the channel was created, so it includes first_call_us: subtract that
  // to get the time of the remaining calls.
  base::writeOut("requests=" + std::to_string(count) + " first_call_us=" + std::to_string((firstDone - start) / 1000) +
                 " loop_us=" + std::to_string((end - start) / 1000) + "\n");
  base::exitNow(0);
}
