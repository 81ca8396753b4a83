#include "node/grpc/builder_options.h"

#include <mutex>

#include <absl/synchronization/mutex.h>
#include <grpc/support/cpu.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/health_check_service_interface.h>

#include "base/usable_cpus.h"

// gRPC sizes its thread pools (callback pollers, event-engine and executor
// threads) by the machine's CPUs, not by those the process may use: pinned
// to 1 CPU of 15 the server ran 28 threads, which handed every call from
// one to the next on that CPU; sized to its CPUs it answered 1.45 x the
// calls at 1 CPU and 4 x at 3. Defined in the executable, this count
// takes the place of libgpr's for every gRPC library of the process (they
// reach it through the dynamic linker). gRPC asks often, so it is read
// once.
extern "C" unsigned gpr_cpu_num_cores(void) {
  static const unsigned cpus = static_cast<unsigned>(base::usableCpus());
  return cpus;
}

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
