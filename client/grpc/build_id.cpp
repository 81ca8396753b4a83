/*
 * Hands out VO_BUILD_ID, which handOverEntry passes on and AcceptOwnBuildHandOver compares.
 */
#include "client/grpc/handover.h"

namespace client::rpc {

const char* buildId() {
  return VO_BUILD_ID;
}

}  // namespace client::rpc
