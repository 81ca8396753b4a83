#include "node/grpc/builder_options.h"

#include <mutex>

#include <absl/synchronization/mutex.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/health_check_service_interface.h>

namespace node::rpc {

void configureBuilder(::grpc::ServerBuilder& builder, const NodeLimits& limits) {
  // Generic tools find the methods through reflection and probe the
  // standard health service; both are process-wide switches, set once.
  static std::once_flag tools;
  std::call_once(tools, [] {
    ::grpc::reflection::InitProtoReflectionServerBuilderPlugin();
    ::grpc::EnableDefaultHealthCheckService(true);
    // Debian's Abseil keeps its debug checks: every lock of one of gRPC's
    // mutexes records the lock order for deadlock detection, a few percent
    // of each call's time on the server.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  });
  builder.SetMaxReceiveMessageSize(limits.maxGrpcMessageSize);
  // gRPC sets SO_REUSEPORT by default, which lets a second node bind the
  // same port and take a share of the clients.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, static_cast<int>(limits.maxConcurrentStreams));
}

}  // namespace node::rpc
