#pragma once

#include <optional>
#include <string>

#include "base/error.h"

// The hand-over from vo-roziro to vo-roziro-grpc: the first replaces itself
// by the second (exec), passing the id of its build, so that the gRPC
// program runs only as the counterpart of its own build and a copy of
// vo-roziro in its place does not hand over again, and again.
namespace client::rpc {

// The id of this build, fixed when the build was configured.
const char* buildId();

// The environment entry ("NAME=id") that tells the new program it was
// handed this process, by this build.
std::string handOverEntry();

// The id that the program which handed this process over passed, if any;
// removed from the environment.
std::optional<std::string> takeHandOver();

// The path of the running program (what it was started from), or empty.
std::string ownProgram();

// Called by vo-roziro-grpc at start, before the flags: an error when the
// hand-over that started it is not from its own build; the program then
// ends as after a failed gRPC start-up. (vo-roziro takes none:
// AcceptNoHandOver, client/grpc/launcher.h.)
base::Status AcceptOwnBuildHandOver();

}  // namespace client::rpc
