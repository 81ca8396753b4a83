/*
 * Runs the service on one listening port, from bind to shutdown. start() builds the server and,
 * when gRPC gives no port, probes the address with a plain socket to put a reason into the error.
 * server_ is set only while a server runs: it makes a second start() fail and a repeated stop() do
 * nothing.
 */
#include "node/grpc/server.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "node/grpc/builder_options.h"

namespace node::rpc {
namespace {

// gRPC says only that it could not bind: a plain socket bound the same
// way tells why ("address already in use"), empty when it binds.
std::string whyNotBindable(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // Resolver errors have their own codes and text, apart from errno; nothing was allocated yet, so
  // there is nothing to free.
  if (resolved != 0) return std::string("cannot resolve ") + host + ": " + gai_strerror(resolved);
  std::string reason;
  int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd < 0) {
    reason = std::strerror(errno);
  } else {
    // Without this, old connections in TIME_WAIT could make the probe report an address in use
    // that gRPC could bind.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) reason = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  // The reason continues a sentence after a colon, hence the small first letter.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace

GrpcServer::GrpcServer(engine::SharedEngine& engine, ServiceOptions options, const NodeLimits& limits)
    : limits_(limits), service_(engine, std::move(options), limits) {}

GrpcServer::~GrpcServer() {
  stop();
}

base::Result<std::string> GrpcServer::start(const std::string& host, uint16_t port) {
  if (server_) return base::makeError("already started");
  // A colon occurs only in an IPv6 host, which needs brackets to set it apart from the port: "::1"
  // with port 5000 becomes "[::1]:5000".
  bool v6 = host.find(':') != std::string::npos;
  std::string hostText = v6 ? "[" + host + "]" : host;
  std::string address = hostText + ":" + std::to_string(port);

  ::grpc::ServerBuilder builder;
  int selected = 0;
  builder.AddListeningPort(address, ::grpc::InsecureServerCredentials(), &selected);
  builder.RegisterService(&service_);
  configureBuilder(builder, limits_);
  server_ = builder.BuildAndStart();
  if (!server_ || selected == 0) {
    server_.reset();
    // The probe may succeed, for example when the port has become free since; the error then goes
    // without a reason.
    std::string reason = whyNotBindable(host, port);
    return base::makeError("cannot listen on " + address + (reason.empty() ? "" : ": " + reason));
  }
  port_ = static_cast<uint16_t>(selected);
  if (auto* health = server_->GetHealthCheckService()) {
    health->SetServingStatus(doded::DODEDService::service_full_name(), true);
  }
  return hostText + ":" + std::to_string(port_);
}

void GrpcServer::stop() {
  if (!server_) return;
  // The streams end first, as an open one would hold Shutdown until its deadline.
  service_.endStreams();
  // Unary calls take microseconds, but an idle client connection keeps
  // Shutdown waiting until its deadline: keep the deadline short.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(250));
  server_->Wait();
  server_.reset();
}

}  // namespace node::rpc
