#pragma once

#include <grpcpp/server.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/mutex.h"
#include "proto/doded.grpc.pb.h"

namespace grpcfixture {

// A unary method's script and the requests it has received.
template <class Request, class Response>
class UnaryScript {
 public:
  using Handler = std::function<grpc::Status(const Request&, Response*)>;

  // Replaces the answer; the default answers OK with an empty response.
  void answer(Handler handler) {
    base::MutexLock lock(mu_);
    handler_ = std::move(handler);
  }
  // Answers every call with this status.
  void fail(grpc::Status status) {
    answer([status](const Request&, Response*) { return status; });
  }
  // Answers every call with this response.
  void reply(Response response) {
    answer([response](const Request&, Response* out) {
      *out = response;
      return grpc::Status::OK;
    });
  }
  std::vector<Request> requests() const {
    base::MutexLock lock(mu_);
    return requests_;
  }

  grpc::Status serve(const Request& request, Response* response) {
    Handler handler;
    {
      base::MutexLock lock(mu_);
      requests_.push_back(request);
      handler = handler_;
    }
    return handler ? handler(request, response) : grpc::Status::OK;
  }

 private:
  mutable base::Mutex mu_;
  Handler handler_ VO_GUARDED_BY(mu_);
  std::vector<Request> requests_ VO_GUARDED_BY(mu_);
};

// An in-process DODEDService on 127.0.0.1 at a port chosen by the system.
// Unary methods answer as scripted; order-book streams stay open and send
// what the test pushes until the test ends them.
class GrpcFixture final : public doded::DODEDService::Service {
 public:
  GrpcFixture();
  ~GrpcFixture() override;
  GrpcFixture(const GrpcFixture&) = delete;
  GrpcFixture& operator=(const GrpcFixture&) = delete;

  // "127.0.0.1:<port>".
  const std::string& address() const { return address_; }

  UnaryScript<doded::PlaceOrderRequest, doded::PlaceOrderResponse> placeOrder;
  UnaryScript<doded::CancelOrderRequest, doded::CancelOrderResponse> cancelOrder;
  UnaryScript<doded::GetOrdersRequest, doded::GetOrdersResponse> getOrders;
  UnaryScript<doded::GetPositionsRequest, doded::GetPositionsResponse> getPositions;
  UnaryScript<doded::GetNodeInfoRequest, doded::NodeInfo> getNodeInfo;
  UnaryScript<doded::PingRequest, doded::PingResponse> ping;

  // Order-book streams.
  using StreamEvent = std::variant<doded::OrderBookUpdate, grpc::Status>;
  using StreamScript = std::function<std::vector<StreamEvent>(const doded::StreamOrderBookRequest&)>;
  // What every stream opened from now on sends at once, by its request: a
  // final status ends it. Unset: nothing until the test pushes.
  void onStreamOpen(StreamScript script);
  std::vector<doded::StreamOrderBookRequest> streamRequests() const;
  size_t openStreams() const;
  // Waits (bounded) until at least count streams are open.
  bool waitForOpenStreams(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits (bounded) until no stream is open any more.
  bool waitForNoStreams(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends the update on every open stream.
  void pushUpdate(const doded::OrderBookUpdate& update);
  // Ends every open stream with this status, after what was pushed before.
  void endStreams(const grpc::Status& status);

  grpc::Status PlaceOrder(grpc::ServerContext*, const doded::PlaceOrderRequest*, doded::PlaceOrderResponse*) override;
  grpc::Status CancelOrder(grpc::ServerContext*, const doded::CancelOrderRequest*,
                           doded::CancelOrderResponse*) override;
  grpc::Status GetOrders(grpc::ServerContext*, const doded::GetOrdersRequest*, doded::GetOrdersResponse*) override;
  grpc::Status GetPositions(grpc::ServerContext*, const doded::GetPositionsRequest*,
                            doded::GetPositionsResponse*) override;
  grpc::Status GetNodeInfo(grpc::ServerContext*, const doded::GetNodeInfoRequest*, doded::NodeInfo*) override;
  grpc::Status Ping(grpc::ServerContext*, const doded::PingRequest*, doded::PingResponse*) override;
  grpc::Status StreamOrderBook(grpc::ServerContext*, const doded::StreamOrderBookRequest*,
                               grpc::ServerWriter<doded::OrderBookUpdate>*) override;

 private:
  struct OpenStream {
    std::deque<StreamEvent> events;
  };

  std::unique_ptr<grpc::Server> server_;
  std::string address_;

  mutable base::Mutex mu_;
  std::condition_variable_any changed_;
  std::list<OpenStream*> streams_ VO_GUARDED_BY(mu_);  // their events too
  std::vector<doded::StreamOrderBookRequest> streamRequests_ VO_GUARDED_BY(mu_);
  StreamScript streamScript_ VO_GUARDED_BY(mu_);
  bool stopping_ VO_GUARDED_BY(mu_) = false;
};

}  // namespace grpcfixture
