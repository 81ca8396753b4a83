#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "node/grpc/service.h"

namespace grpc {
class Server;
}

namespace node::rpc {

struct ServerLimits {
  // Threads of the synchronous server, which serve the unary calls; open
  // streams hold none.
  int maxThreads = 64;
};

// The service on plaintext HTTP/2.
class GrpcServer {
 public:
  GrpcServer(engine::EngineThread& engine, ServiceOptions options, ServerLimits limits = {});
  ~GrpcServer();
  GrpcServer(const GrpcServer&) = delete;
  GrpcServer& operator=(const GrpcServer&) = delete;

  // Binds host:port (port 0: a free one). Gives HOST:PORT with the bound
  // port.
  base::Result<std::string> start(const std::string& host, uint16_t port);
  uint16_t port() const { return port_; }

  // Ends the open streams, lets running calls finish (at most about two
  // seconds) and stops.
  void stop();

 private:
  NodeService service_;
  ServerLimits limits_;
  std::unique_ptr<::grpc::Server> server_;
  uint16_t port_ = 0;
};

}  // namespace node::rpc
