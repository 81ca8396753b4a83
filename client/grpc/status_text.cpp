#include <array>
#include <string>

#include "client/grpc/grpc_client.h"

namespace grpcclient {

std::string codeName(int code) {
  static constexpr std::array<const char*, 17> kNames = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(kNames.size())) return kNames[static_cast<size_t>(code)];
  return "Code(" + std::to_string(code) + ")";
}

std::string statusText(const grpc::Status& status) {
  std::string text = "rpc error: code = ";
  text += codeName(static_cast<int>(status.error_code()));
  text += " desc = ";
  text += status.error_message();
  return text;
}

}  // namespace grpcclient
