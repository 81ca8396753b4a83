// A node that only streams: StreamOrderBook sends -n updates (three bid
// levels and two ask levels each) as fast as the transport takes them,
// then finishes with OK. For measuring stream readers, not the engine.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "base/output.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "proto/doded.grpc.pb.h"

namespace {

void addLevels(google::protobuf::RepeatedPtrField<doded::PriceLevel>* levels, double best, double step, int count) {
  for (int i = 0; i < count; ++i) {
    doded::PriceLevel* level = levels->Add();
    level->set_price(best + step * i);
    level->set_size(0.5 + i);
    level->set_count(i + 1);
  }
}

class StreamOnly final : public doded::DODEDService::Service {
 public:
  explicit StreamOnly(int64_t updates) : updates_(updates) {}

  grpc::Status StreamOrderBook(grpc::ServerContext* /*context*/, const doded::StreamOrderBookRequest* request,
                               grpc::ServerWriter<doded::OrderBookUpdate>* writer) override {
    writer->SendInitialMetadata();
    doded::OrderBookUpdate update;
    update.set_symbol(request->symbol());
    addLevels(update.mutable_bid_updates(), 49999, -1, 3);
    addLevels(update.mutable_ask_updates(), 50001, 1, 2);
    for (int64_t i = 0; i < updates_; ++i) {
      update.set_timestamp(i + 1);
      // The hint lets the transport gather many small messages into one
      // frame write; the last one goes out with the trailers.
      grpc::WriteOptions options;
      if (i + 1 < updates_) options.set_buffer_hint();
      if (!writer->Write(update, options)) return grpc::Status(grpc::StatusCode::CANCELLED, "reader went away");
    }
    return grpc::Status::OK;
  }

 private:
  const int64_t updates_;
};

}  // namespace

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"port", "n", "max-seconds"});
  const int64_t port = flags.number("port", 0);
  StreamOnly service(flags.number("n", 100000));
  int selected = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &selected);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || selected == 0) bench::fail("stream_server: cannot listen on port " + std::to_string(port));
  base::writeOut("grpc listening on 127.0.0.1:" + std::to_string(selected) + "\n");
  // Bounded: whoever started it may die without ending it.
  std::this_thread::sleep_for(std::chrono::seconds(flags.number("max-seconds", 1800)));
  base::exitNow(0);
}
