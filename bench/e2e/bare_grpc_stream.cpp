// The floor for the order-book reader: after one line on standard input,
// open StreamOrderBook with the stub and write one line per update, one
// write(2) each, in the client's format.
#include <unistd.h>
#include <string>

#include <grpcpp/grpcpp.h>

#include "base/output.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "proto/doded.grpc.pb.h"

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"addr", "symbol"});
  auto stub = doded::DODEDService::NewStub(
      grpc::CreateChannel(flags.text("addr", "127.0.0.1:9090"), grpc::InsecureChannelCredentials()));
  base::writeOut("ready\n");
  char c = 0;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
  }

  grpc::ClientContext context;
  doded::StreamOrderBookRequest request;
  request.set_symbol(flags.text("symbol", "BTC-USD"));
  request.set_depth(20);
  auto reader = stub->StreamOrderBook(&context, request);
  doded::OrderBookUpdate update;
  std::string line;
  while (reader->Read(&update)) {
    line = "OrderBook [";
    line += update.symbol();
    line += "]: bids=";
    line += std::to_string(update.bid_updates_size());
    line += " asks=";
    line += std::to_string(update.ask_updates_size());
    line += '\n';
    base::writeOut(line);
  }
  grpc::Status status = reader->Finish();
  if (!status.ok()) bench::fail("bare_grpc_stream: stream ended: " + status.error_message());
  base::exitNow(0);
}
