/*
 * Runs the gRPC set-up once per process; concurrent callers block until the first has finished.
 */
#include "client/grpc/library.h"

#include <mutex>

#include "client/grpc/deferred_event_engine.h"
#include "grpc_support/quiet.h"

namespace client::rpc {

void prepareLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    grpcsupport::silenceGrpcLogging();
    deferEventEngine();
  });
}

}  // namespace client::rpc
