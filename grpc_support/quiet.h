#pragma once

namespace grpcsupport {

// Stops gRPC and protobuf from printing log lines of their own, whatever
// GRPC_VERBOSITY or GRPC_TRACE say. Call first thing in main.
void silenceGrpcLogging();

}  // namespace grpcsupport
