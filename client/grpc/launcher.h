#pragma once

#include <string>

#include "base/error.h"
#include "client/core/manager.h"

// The gRPC side of vo-roziro, which carries no gRPC libraries: the program
// vo-roziro-grpc does, and the first use of gRPC hands the process over to
// it.
namespace client::rpc {

// Replaces the process by vo-roziro-grpc with the same arguments; returns
// only when that program cannot be started. Called as a connect operation
// (the manager, address and -v are for that program).
base::Status HandOverToGrpcProgram(core::ClientManager& manager, const std::string& address, bool verbose);

// Called at start, before the flags: vo-roziro is never handed over to, so
// an error when it was (a copy of it in the gRPC program's place).
base::Status AcceptNoHandOver();

}  // namespace client::rpc
