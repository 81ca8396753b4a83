#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "client/core/client.h"
#include "client/core/manager.h"
#include "client/grpc/grpc_commands.h"
#include "proto/doded.grpc.pb.h"
#include "proto/doded.pb.h"

namespace client::rpc {

class OrderBookStream;

// The gRPC transport: one channel and stub to the node's DODEDService.
// The channel is made for the first call and connects then; construction
// starts nothing of the library.
class GrpcClient : public GrpcCommands {
 public:
  static base::Result<std::shared_ptr<GrpcClient>> NewGrpcClient(const std::string& address, bool verbose);

  GrpcClient(std::string address, bool verbose);
  ~GrpcClient() override;
  GrpcClient(const GrpcClient&) = delete;
  GrpcClient& operator=(const GrpcClient&) = delete;

  base::Result<int64_t> Ping(const core::CallContext& ctx) override;
  base::Result<doded::NodeInfo> GetNodeInfo(const core::CallContext& ctx);
  base::Result<json::Value> NodeInfo(const core::CallContext& ctx) override;
  base::Result<std::optional<json::Value>> FirstOrderBookUpdate(const core::CallContext& ctx, const std::string& symbol,
                                                                std::chrono::nanoseconds timeout) override;

  base::Status CancelOrder(const core::CallContext& ctx, uint64_t orderId) override;
  // Cancels the open order-book streams and closes the client: later calls
  // fail with code Canceled. The channel itself is released with the
  // client object: tearing it down joins the library's threads, which at
  // program end (the only caller) the process's exit does faster.
  base::Status Close() override;
  base::Result<core::List<core::Order>> GetOrders(const core::CallContext& ctx) override;
  base::Result<core::List<core::Position>> GetPositions(const core::CallContext& ctx) override;
  base::Result<core::OrderResponse> PlaceOrder(const core::CallContext& ctx, const core::Order& order) override;
  core::Protocol Protocol() const override;
  // Returns once the stream is open (or failed to open), never waiting for
  // the first update; a reader thread then prints one line per update.
  base::Status Subscribe(const core::CallContext& ctx, const std::string& symbol) override;

 private:
  // The stub of an open client, made with its channel on first use; null
  // after Close.
  std::shared_ptr<doded::DODEDService::Stub> stub() const;
  void reapFinishedStreams();
  // A stream on symbol, opened (the request is on its way).
  base::Result<std::unique_ptr<OrderBookStream>> openStream(const std::string& symbol);

  const std::string address_;
  const bool verbose_;
  // The client speaks for the node's one default user.
  static constexpr char kUserId[] = "default";

  mutable base::Mutex mu_;
  mutable std::shared_ptr<doded::DODEDService::Stub> stub_ VO_GUARDED_BY(mu_);
  std::shared_ptr<doded::DODEDService::Stub> closed_ VO_GUARDED_BY(mu_);  // the stub after Close
  bool isClosed_ VO_GUARDED_BY(mu_) = false;
  std::list<std::unique_ptr<OrderBookStream>> streams_ VO_GUARDED_BY(mu_);
};

// The client in the manager's gRPC slot, or null.
std::shared_ptr<GrpcClient> GrpcClientOf(const core::ClientManager& manager);

// Lower-cased words to enumeration values; any other word is refused
// ("invalid side \"sel\" (use buy or sell)").
base::Result<doded::OrderType> parseOrderType(std::string_view word);
base::Result<doded::OrderSide> parseOrderSide(std::string_view word);

// "rpc error: code = <Name> desc = <message>".
std::string statusText(const grpc::Status& status);
// The code's name ("Unavailable"), or "Code(N)" for one outside 0..16.
std::string codeName(int code);

}  // namespace client::rpc
