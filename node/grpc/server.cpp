#include "node/grpc/server.h"

#include <chrono>
#include <mutex>

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/health_check_service_interface.h>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

namespace node::rpc {

GrpcServer::GrpcServer(engine::EngineThread& engine, ServiceOptions options) : service_(engine, std::move(options)) {}

GrpcServer::~GrpcServer() {
  stop();
}

base::Result<std::string> GrpcServer::start(const std::string& host, uint16_t port) {
  if (server_) return base::makeError("already started");
  bool v6 = host.find(':') != std::string::npos;
  std::string hostText = v6 ? "[" + host + "]" : host;
  std::string address = hostText + ":" + std::to_string(port);

  // Generic tools find the methods through reflection and probe the
  // standard health service; both are process-wide switches, set once.
  static std::once_flag tools;
  std::call_once(tools, [] {
    ::grpc::reflection::InitProtoReflectionServerBuilderPlugin();
    ::grpc::EnableDefaultHealthCheckService(true);
  });
  ::grpc::ServerBuilder builder;
  int selected = 0;
  builder.AddListeningPort(address, ::grpc::InsecureServerCredentials(), &selected);
  builder.RegisterService(&service_);
  builder.SetMaxReceiveMessageSize(4 << 20);
  server_ = builder.BuildAndStart();
  if (!server_ || selected == 0) {
    server_.reset();
    return base::makeError("cannot listen on " + address);
  }
  port_ = static_cast<uint16_t>(selected);
  if (auto* health = server_->GetHealthCheckService()) {
    health->SetServingStatus(doded::DODEDService::service_full_name(), true);
  }
  return hostText + ":" + std::to_string(port_);
}

void GrpcServer::stop() {
  if (!server_) return;
  service_.endStreams();
  // Unary calls take microseconds, but an idle client connection keeps
  // Shutdown waiting until its deadline: keep the deadline short.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(250));
  server_->Wait();
  server_.reset();
}

}  // namespace node::rpc
