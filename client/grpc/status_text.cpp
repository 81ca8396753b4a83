/*
 * Words a gRPC status as one line, such as "rpc error: code = NotFound desc = no such order", with
 * codeName supplying the name.
 */
#include <array>
#include <string>

#include "base/control_bytes.h"
#include "client/grpc/grpc_client.h"

namespace client::rpc {

std::string codeName(int code) {
  // Indexed by the code itself, so the order must follow gRPC's numbering: 5 gives NotFound, while
  // 17 is past the end and gives "Code(17)".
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
  // The description is the node's (or the library's) text.
  base::appendShownText(text, status.error_message());
  return text;
}

}  // namespace client::rpc
