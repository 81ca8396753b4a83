// vo-roziro-grpc takes a hand-over from its own build only.
#include "client/grpc/handover.h"

namespace client::rpc {

base::Status AcceptOwnBuildHandOver() {
  const std::optional<std::string> by = takeHandOver();
  if (!by || *by == buildId()) return {};
  return base::makeError("grpc dial failed: the gRPC transport " + ownProgram() + " is from another build");
}

}  // namespace client::rpc
