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

// The service on plaintext HTTP/2. Every method uses the callback API, so
// neither calls nor open streams hold a thread of their own.
class GrpcServer {
 public:
  GrpcServer(engine::SharedEngine& engine, ServiceOptions options, const NodeLimits& limits = {});
  ~GrpcServer();
  GrpcServer(const GrpcServer&) = delete;
  GrpcServer& operator=(const GrpcServer&) = delete;

  // Binds host:port (port 0: a free one) without port reuse, so a port
  // that another process serves fails: "cannot listen on HOST:PORT:
  // reason". Gives HOST:PORT with the bound port.
  base::Result<std::string> start(const std::string& host, uint16_t port);
  uint16_t port() const { return port_; }

  // Ends the open streams, lets running calls finish (at most a quarter
  // of a second) and stops.
  void stop();

 private:
  const NodeLimits limits_;
  NodeService service_;
  std::unique_ptr<::grpc::Server> server_;
  uint16_t port_ = 0;
};

}  // namespace node::rpc
