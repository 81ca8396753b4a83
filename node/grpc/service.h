#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "node/engine/shared_engine.h"
#include "node/limits.h"
#include "proto/doded.grpc.pb.h"

namespace node::rpc {

struct ServiceOptions {
  bool verbose = false;  // every call on standard error
  // The node was started with credentials. gRPC requests carry none, so
  // every call that acts for or reads a user is refused.
  bool credentialsRequired = false;
  std::string nodeId = "vo-roziro-node";
  std::string version = "0.1.0";
};

class StreamRegistry;
class AnswerBudget;

// Every method uses the callback API. A unary call runs on the gRPC
// thread that took it: it asks the engine through call(), fills the
// answer and finishes the call there, so no thread that others wait on
// runs gRPC's Finish. An open stream holds no thread: the engine's
// subscription queues each update on the stream, and gRPC writes it.
class NodeService final : public doded::DODEDService::CallbackService {
 public:
  // The limits used: streamQueueLimit, maxOrdersPerAnswer,
  // unsentAnswerBytes and grpcStreamWeight.
  NodeService(engine::SharedEngine& engine, ServiceOptions options, const NodeLimits& limits);
  ~NodeService() override;

  ::grpc::ServerUnaryReactor* PlaceOrder(::grpc::CallbackServerContext* context,
                                         const doded::PlaceOrderRequest* request,
                                         doded::PlaceOrderResponse* response) override;
  ::grpc::ServerUnaryReactor* CancelOrder(::grpc::CallbackServerContext* context,
                                          const doded::CancelOrderRequest* request,
                                          doded::CancelOrderResponse* response) override;
  ::grpc::ServerUnaryReactor* GetOrder(::grpc::CallbackServerContext* context, const doded::GetOrderRequest* request,
                                       doded::Order* response) override;
  ::grpc::ServerUnaryReactor* GetOrders(::grpc::CallbackServerContext* context, const doded::GetOrdersRequest* request,
                                        doded::GetOrdersResponse* response) override;
  ::grpc::ServerUnaryReactor* GetOrderBook(::grpc::CallbackServerContext* context,
                                           const doded::GetOrderBookRequest* request,
                                           doded::OrderBook* response) override;
  ::grpc::ServerUnaryReactor* GetTrades(::grpc::CallbackServerContext* context, const doded::GetTradesRequest* request,
                                        doded::GetTradesResponse* response) override;
  ::grpc::ServerUnaryReactor* GetBalance(::grpc::CallbackServerContext* context,
                                         const doded::GetBalanceRequest* request, doded::Balance* response) override;
  ::grpc::ServerUnaryReactor* GetPositions(::grpc::CallbackServerContext* context,
                                           const doded::GetPositionsRequest* request,
                                           doded::GetPositionsResponse* response) override;
  ::grpc::ServerUnaryReactor* GetNodeInfo(::grpc::CallbackServerContext* context,
                                          const doded::GetNodeInfoRequest* request, doded::NodeInfo* response) override;
  ::grpc::ServerUnaryReactor* GetPeers(::grpc::CallbackServerContext* context, const doded::GetPeersRequest* request,
                                       doded::GetPeersResponse* response) override;
  ::grpc::ServerUnaryReactor* Ping(::grpc::CallbackServerContext* context, const doded::PingRequest* request,
                                   doded::PingResponse* response) override;

  ::grpc::ServerWriteReactor<doded::OrderBookUpdate>* StreamOrderBook(
      ::grpc::CallbackServerContext* context, const doded::StreamOrderBookRequest* request) override;
  ::grpc::ServerWriteReactor<doded::Trade>* StreamTrades(::grpc::CallbackServerContext* context,
                                                         const doded::StreamTradesRequest* request) override;

  // Ends every open stream (status OK) and refuses new ones; for shutdown.
  void endStreams();

 private:
  // A call as the verbose log shows it; empty unless verbose.
  struct Call {
    std::string origin;
    std::string user;
    std::string shown;
  };
  Call describe(::grpc::CallbackServerContext* context, const char* method, std::string_view user,
                const google::protobuf::Message& request) const;
  // One line per call, once its outcome is known.
  void log(const Call& call, const ::grpc::Status& status, std::string_view outcome) const;
  // Logs a stream call and hands the stream the subscription that
  // subscribe() -> Result<uint64_t> makes, or ends it with NOT_FOUND when
  // there was none (an unknown market). A stream refused as it opened
  // gets none.
  template <class Stream, class Subscribe>
  Stream* opened(const Call& call, Stream* stream, Subscribe subscribe) const;
  // Runs work(outcome) -> Status, which asks the engine through call(),
  // then logs the call and finishes it with that status, all on the
  // calling gRPC thread and outside the engine's turn.
  // The reactor is the call's default one unless given.
  template <class Work>
  ::grpc::ServerUnaryReactor* answer(::grpc::CallbackServerContext* context, const Call& call, Work work,
                                     ::grpc::ServerUnaryReactor* reactor = nullptr);
  // answer for a call on a user's behalf: refused with UNAUTHENTICATED
  // when the node requires credentials.
  template <class Work>
  ::grpc::ServerUnaryReactor* forUser(::grpc::CallbackServerContext* context, const Call& call, Work work,
                                      ::grpc::ServerUnaryReactor* reactor = nullptr);

  engine::SharedEngine& engine_;
  const ServiceOptions options_;
  const NodeLimits limits_;
  const std::chrono::steady_clock::time_point started_;
  // Most calls act for the default user: by id they skip looking it up.
  const engine::Engine::UserId defaultUser_;
  std::unique_ptr<StreamRegistry> streams_;
  std::unique_ptr<AnswerBudget> answers_;
};

}  // namespace node::rpc
