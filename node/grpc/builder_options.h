#pragma once

#include <grpcpp/server_builder.h>

#include "node/limits.h"

namespace node::rpc {

// How the node's gRPC server is set up beyond its services: the message
// and stream limits, no port sharing, reflection and the health service,
// and gRPC's mutexes without lock-order tracking. gRPC's threads follow
// the CPUs the process may use where vo_node_grpc_cpus is linked in.
// The benchmark floor uses it too, so that it measures what the node's
// server could be rather than a lighter one.
void configureBuilder(::grpc::ServerBuilder& builder, const NodeLimits& limits);

}  // namespace node::rpc
