#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "base/mutex.h"
#include "client/core/client.h"

namespace client::core {

// Holds the connected transport clients and the active one. The slots are
// typed by the contract so that the core does not depend on the
// transports; each transport library offers its typed accessor
// (ws::WsClientOf, rpc::GrpcClientOf and GrpcCommandsOf) and
// its connect operation (ConnectWs, ConnectGrpc).
class ClientManager {
 public:
  enum class Slot { Ws, Grpc };
  using Factory = std::function<base::Result<std::shared_ptr<Client>>()>;

  ClientManager() = default;
  ClientManager(const ClientManager&) = delete;
  ClientManager& operator=(const ClientManager&) = delete;

  // Runs the factory under the exclusive lock, stores the client in its
  // slot and makes it active when none is. A failure changes nothing.
  base::Status Connect(Slot slot, const Factory& factory);

  base::Status SwitchProtocol(const Protocol& proto);

  std::shared_ptr<Client> Active() const;
  std::shared_ptr<Client> WsClient() const;
  std::shared_ptr<Client> GrpcClient() const;

  // Closes the WebSocket client, then the gRPC client; slots stay filled.
  base::Status Close();

 private:
  mutable base::SharedMutex mu_;
  std::shared_ptr<Client> wsClient_ VO_GUARDED_BY(mu_);
  std::shared_ptr<Client> grpcClient_ VO_GUARDED_BY(mu_);
  std::shared_ptr<Client> active_ VO_GUARDED_BY(mu_);
};

inline std::unique_ptr<ClientManager> NewClientManager() {
  return std::make_unique<ClientManager>();
}

}  // namespace client::core
