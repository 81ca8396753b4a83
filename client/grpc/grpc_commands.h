#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "client/core/client.h"
#include "client/core/manager.h"
#include "json/value.h"

namespace client::rpc {

// The gRPC client as the front ends see it: the contract plus what only
// this transport offers. Free of gRPC and protobuf types, so that the
// program that carries no gRPC libraries compiles against it too.
class GrpcCommands : public core::Client {
 public:
  // The round trip of one ping in nanoseconds (monotonic clock).
  virtual base::Result<int64_t> Ping(const core::CallContext& ctx) = 0;
  // The node's information in its JSON form.
  virtual base::Result<json::Value> NodeInfo(const core::CallContext& ctx) = 0;
  // A subscription of its own that waits up to timeout for the first
  // order-book update and ends: the update in its JSON form, or nothing
  // after the time-out; an error when the stream fails to open or ends
  // before its first update.
  virtual base::Result<std::optional<json::Value>> FirstOrderBookUpdate(const core::CallContext& ctx,
                                                                        const std::string& symbol,
                                                                        std::chrono::nanoseconds timeout) = 0;
};

// Creates the client and installs it in the manager's gRPC slot (active
// when no client is active yet). Only vo-roziro-grpc has it; vo-roziro
// connects gRPC by HandOverToGrpcProgram (client/grpc/launcher.h).
base::Status ConnectGrpc(core::ClientManager& manager, const std::string& address, bool verbose);

// The client in the manager's gRPC slot, or null.
inline std::shared_ptr<GrpcCommands> GrpcCommandsOf(const core::ClientManager& manager) {
  return std::static_pointer_cast<GrpcCommands>(manager.GrpcClient());
}

}  // namespace client::rpc
