#pragma once

#include <grpcpp/server_builder.h>

#include "node/limits.h"

namespace node::rpc {

// How the node's gRPC server is set up beyond its services: the message
// and stream limits, no port sharing, reflection and the health service,
// gRPC's mutexes without lock-order tracking, and gRPC's threads sized to
// the CPUs the process may use (linking this file sets that).
// The benchmark floor uses it too, so that it measures what the node's
// server could be rather than a lighter one.
void configureBuilder(::grpc::ServerBuilder& builder, const NodeLimits& limits);

}  // namespace node::rpc
