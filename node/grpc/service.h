#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "node/engine/engine_thread.h"
#include "proto/doded.grpc.pb.h"

namespace node::rpc {

struct ServiceOptions {
  bool verbose = false;  // every call on standard error
  std::string nodeId = "vo-roziro-node";
  std::string version = "0.1.0";
  // Updates waiting for one stream reader; beyond it the stream ends with
  // RESOURCE_EXHAUSTED rather than grow the node's memory.
  size_t streamQueueLimit = 1024;
};

class StreamRegistry;

// Unary methods run on the synchronous server's threads and wait for the
// engine thread. The two streams use the callback API, so an open stream
// holds no thread: the engine thread queues each update on the stream,
// and gRPC writes it.
using ServiceBase = doded::DODEDService::WithCallbackMethod_StreamOrderBook<
    doded::DODEDService::WithCallbackMethod_StreamTrades<doded::DODEDService::Service>>;

class NodeService final : public ServiceBase {
 public:
  NodeService(engine::EngineThread& engine, ServiceOptions options);
  ~NodeService() override;

  ::grpc::Status PlaceOrder(::grpc::ServerContext* context, const doded::PlaceOrderRequest* request,
                            doded::PlaceOrderResponse* response) override;
  ::grpc::Status CancelOrder(::grpc::ServerContext* context, const doded::CancelOrderRequest* request,
                             doded::CancelOrderResponse* response) override;
  ::grpc::Status GetOrder(::grpc::ServerContext* context, const doded::GetOrderRequest* request,
                          doded::Order* response) override;
  ::grpc::Status GetOrders(::grpc::ServerContext* context, const doded::GetOrdersRequest* request,
                           doded::GetOrdersResponse* response) override;
  ::grpc::Status GetOrderBook(::grpc::ServerContext* context, const doded::GetOrderBookRequest* request,
                              doded::OrderBook* response) override;
  ::grpc::Status GetTrades(::grpc::ServerContext* context, const doded::GetTradesRequest* request,
                           doded::GetTradesResponse* response) override;
  ::grpc::Status GetBalance(::grpc::ServerContext* context, const doded::GetBalanceRequest* request,
                            doded::Balance* response) override;
  ::grpc::Status GetPositions(::grpc::ServerContext* context, const doded::GetPositionsRequest* request,
                              doded::GetPositionsResponse* response) override;
  ::grpc::Status GetNodeInfo(::grpc::ServerContext* context, const doded::GetNodeInfoRequest* request,
                             doded::NodeInfo* response) override;
  ::grpc::Status GetPeers(::grpc::ServerContext* context, const doded::GetPeersRequest* request,
                          doded::GetPeersResponse* response) override;
  ::grpc::Status Ping(::grpc::ServerContext* context, const doded::PingRequest* request,
                      doded::PingResponse* response) override;

  ::grpc::ServerWriteReactor<doded::OrderBookUpdate>* StreamOrderBook(
      ::grpc::CallbackServerContext* context, const doded::StreamOrderBookRequest* request) override;
  ::grpc::ServerWriteReactor<doded::Trade>* StreamTrades(::grpc::CallbackServerContext* context,
                                                         const doded::StreamTradesRequest* request) override;

  // Ends every open stream (status OK) and refuses new ones; for shutdown.
  void endStreams();

 private:
  void log(const char* method, const google::protobuf::Message& request) const;

  engine::EngineThread& engine_;
  const ServiceOptions options_;
  const std::chrono::steady_clock::time_point started_;
  std::unique_ptr<StreamRegistry> streams_;
};

}  // namespace node::rpc
