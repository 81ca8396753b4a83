// The dial of vo-roziro-grpc, which vo-roziro starts for gRPC only.
#include "client/ws/session.h"

namespace wsclient::detail {

base::Result<std::unique_ptr<Session>> dial(const Url&, std::chrono::steady_clock::time_point) {
  return base::makeError("dial failed: vo-roziro-grpc has no WebSocket transport (vo-roziro has)");
}

}  // namespace wsclient::detail
