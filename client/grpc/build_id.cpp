#include "client/grpc/handover.h"

namespace grpcclient {

const char* buildId() {
  return VO_BUILD_ID;
}

}  // namespace grpcclient
