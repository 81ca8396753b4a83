/*
 * Runs a gRPC server inside the test process and lets the test thread steer it. Unary calls are
 * passed to their script objects, which record the request and pick the answer. Each order-book
 * call queues its own events on its stack and lists that queue in streams_; the test appends to
 * the listed queues and signals changed_, and the call's handler drains its queue. mu_ guards the
 * list, the queues and the stopping flag, and changed_ also reports streams opening and closing to
 * waiting tests.
 */
#include "tests/fixtures_grpc/grpc_fixture.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <algorithm>

namespace grpcfixture {

GrpcFixture::GrpcFixture() {
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 asks the system for a free port. The number is stored in port by BuildAndStart, so
  // address_ can be built only after that call.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(this);
  server_ = builder.BuildAndStart();
  address_ = "127.0.0.1:" + std::to_string(port);
}

GrpcFixture::~GrpcFixture() {
  {
    base::MutexLock lock(mu_);
    // Set before Shutdown so that open stream handlers leave by themselves; otherwise they would
    // hold the shutdown until its two-second deadline cancels them.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
}

grpc::Status GrpcFixture::PlaceOrder(grpc::ServerContext*, const doded::PlaceOrderRequest* request,
                                     doded::PlaceOrderResponse* response) {
  return placeOrder.serve(*request, response);
}

grpc::Status GrpcFixture::CancelOrder(grpc::ServerContext*, const doded::CancelOrderRequest* request,
                                      doded::CancelOrderResponse* response) {
  return cancelOrder.serve(*request, response);
}

grpc::Status GrpcFixture::GetOrders(grpc::ServerContext*, const doded::GetOrdersRequest* request,
                                    doded::GetOrdersResponse* response) {
  return getOrders.serve(*request, response);
}

grpc::Status GrpcFixture::GetPositions(grpc::ServerContext*, const doded::GetPositionsRequest* request,
                                       doded::GetPositionsResponse* response) {
  return getPositions.serve(*request, response);
}

grpc::Status GrpcFixture::GetNodeInfo(grpc::ServerContext*, const doded::GetNodeInfoRequest* request,
                                      doded::NodeInfo* response) {
  return getNodeInfo.serve(*request, response);
}

grpc::Status GrpcFixture::Ping(grpc::ServerContext*, const doded::PingRequest* request, doded::PingResponse* response) {
  return ping.serve(*request, response);
}

grpc::Status GrpcFixture::StreamOrderBook(grpc::ServerContext* context, const doded::StreamOrderBookRequest* request,
                                          grpc::ServerWriter<doded::OrderBookUpdate>* writer) {
  // Initial metadata goes out with the first update or the final status,
  // as with most servers; clients must not rely on an early header.
  OpenStream stream;
  base::MutexLock lock(mu_);
  streamRequests_.push_back(*request);
  if (streamScript_) {
    // The script runs with mu_ held. Its events are queued before the stream is listed, so they go
    // out ahead of anything pushed.
    for (auto& event : streamScript_(*request)) stream.events.push_back(std::move(event));
  }
  streams_.push_back(&stream);
  changed_.notify_all();
  grpc::Status result = grpc::Status::OK;
  for (;;) {
    // Tested ahead of the queue, so events still waiting at shutdown are dropped.
    if (stopping_) {
      result = grpc::Status(grpc::StatusCode::UNAVAILABLE, "fixture shutting down");
      break;
    }
    if (stream.events.empty()) {
      // Woken by pushes; the time-out lets a cancelled call end.
      if (context->IsCancelled()) {
        result = grpc::Status::CANCELLED;
        break;
      }
      // A client's cancellation does not signal changed_, hence the renewed check every 20 ms.
      changed_.wait_for(lock, std::chrono::milliseconds(20));
      continue;
    }
    StreamEvent event = std::move(stream.events.front());
    stream.events.pop_front();
    if (auto* status = std::get_if<grpc::Status>(&event)) {
      result = *status;
      break;
    }
    // Write may block, so it runs without mu_ and pushes can go on. The event was moved out first,
    // as the queue may change meanwhile.
    lock.unlock();
    const bool written = writer->Write(std::get<doded::OrderBookUpdate>(event));
    lock.lock();
    if (!written) {
      result = grpc::Status::CANCELLED;
      break;
    }
  }
  // The list holds a pointer to a local, so it must go before the return. A test waiting for no
  // streams may therefore wake before the client has the final status.
  streams_.remove(&stream);
  changed_.notify_all();
  return result;
}

void GrpcFixture::onStreamOpen(StreamScript script) {
  base::MutexLock lock(mu_);
  streamScript_ = std::move(script);
}

std::vector<doded::StreamOrderBookRequest> GrpcFixture::streamRequests() const {
  base::MutexLock lock(mu_);
  return streamRequests_;
}

size_t GrpcFixture::openStreams() const {
  base::MutexLock lock(mu_);
  return streams_.size();
}

bool GrpcFixture::waitForOpenStreams(size_t count, std::chrono::milliseconds timeout) {
  base::MutexLock lock(mu_);
  return changed_.wait_for(lock, timeout, [&]() VO_REQUIRES(mu_) { return streams_.size() >= count; });
}

bool GrpcFixture::waitForNoStreams(std::chrono::milliseconds timeout) {
  base::MutexLock lock(mu_);
  // True at once if no stream has opened yet, so wait for the opening first.
  return changed_.wait_for(lock, timeout, [&]() VO_REQUIRES(mu_) { return streams_.empty(); });
}

void GrpcFixture::pushUpdate(const doded::OrderBookUpdate& update) {
  {
    base::MutexLock lock(mu_);
    // Only streams listed now get the update; it is not kept for later ones.
    for (OpenStream* stream : streams_) stream->events.emplace_back(update);
  }
  changed_.notify_all();
}

void GrpcFixture::endStreams(const grpc::Status& status) {
  {
    base::MutexLock lock(mu_);
    for (OpenStream* stream : streams_) stream->events.emplace_back(status);
  }
  changed_.notify_all();
}

}  // namespace grpcfixture
