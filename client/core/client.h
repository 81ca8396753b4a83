#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "client/core/records.h"

namespace client::core {

using Protocol = std::string;
inline const Protocol kProtocolWs = "ws";
inline const Protocol kProtocolGrpc = "grpc";

// Per-call cancellation and deadline. The front ends only ever pass one
// that has neither, so it carries nothing yet.
struct CallContext {};

// The transport-neutral contract that both transports fulfil. The front
// end makes one request operation at a time from the main thread. Other
// threads call in beside it: the signal task calls Close at any moment,
// also while a request runs, and Protocol is asked from any thread; over
// gRPC the shell's symbol lookup runs a call of its own concurrently.
class Client {
 public:
  virtual ~Client() = default;

  virtual base::Status CancelOrder(const CallContext& ctx, uint64_t orderId) = 0;
  virtual base::Status Close() = 0;
  virtual base::Result<List<Order>> GetOrders(const CallContext& ctx) = 0;
  virtual base::Result<List<Position>> GetPositions(const CallContext& ctx) = 0;
  virtual base::Result<OrderResponse> PlaceOrder(const CallContext& ctx, const Order& order) = 0;
  virtual core::Protocol Protocol() const = 0;
  virtual base::Status Subscribe(const CallContext& ctx, const std::string& symbol) = 0;
};

}  // namespace client::core
