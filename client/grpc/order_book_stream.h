#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "proto/doded.grpc.pb.h"

namespace client::rpc {

// One order-book subscription: its call, its completion queue and the
// thread that reads it. The stream keeps the stub (and so the channel)
// alive until its reader has finished.
// "EOF" for a stream the node finished normally, else the status text.
std::string streamEndText(const grpc::Status& status);

class OrderBookStream {
 public:
  OrderBookStream(std::shared_ptr<doded::DODEDService::Stub> stub, bool verbose);
  ~OrderBookStream();  // cancels the call and waits for the reader
  OrderBookStream(const OrderBookStream&) = delete;
  OrderBookStream& operator=(const OrderBookStream&) = delete;

  // Starts the call and waits until the request is on an open stream or
  // the call has failed; never waits for the first update.
  grpc::Status Open(const doded::StreamOrderBookRequest& request);
  // Starts the reader thread; only after a successful Open.
  void StartReader();

  // What ReadFirst saw.
  struct First {
    enum class Kind { Update, Timeout, Ended } kind = Kind::Ended;
    doded::OrderBookUpdate update;
    grpc::Status status;  // for Ended: the stream's end before any update
  };
  // Instead of the reader thread, after a successful Open: waits up to
  // timeout for the first update on the calling thread, then ends the call.
  First ReadFirst(std::chrono::nanoseconds timeout);

  void Cancel();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  void readLoop();
  bool next();            // waits for the one outstanding operation; false on failure
  grpc::Status finish();  // the call's status; the queue is drained after it
  void shutdownQueue();

  std::shared_ptr<doded::DODEDService::Stub> stub_;
  const bool verbose_;
  grpc::ClientContext context_;
  grpc::CompletionQueue queue_;
  std::unique_ptr<grpc::ClientAsyncReader<doded::OrderBookUpdate>> reader_;
  // Set when the call ended already while it was being opened.
  std::optional<grpc::Status> endedEarly_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace client::rpc
