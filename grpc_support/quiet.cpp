#include "grpc_support/quiet.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

namespace grpcsupport {
namespace {

void dropGprLog(gpr_log_func_args*) {}

void dropProtobufLog(google::protobuf::LogLevel, const char*, int, const std::string&) {}

}  // namespace

void silenceGrpcLogging() {
  // Every gpr log line, traces included, goes through the log function,
  // so replacing it also overrides GRPC_VERBOSITY and GRPC_TRACE.
  gpr_set_log_function(dropGprLog);
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
  google::protobuf::SetLogHandler(dropProtobufLog);
}

}  // namespace grpcsupport
