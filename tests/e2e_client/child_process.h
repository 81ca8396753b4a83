#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace e2e {

using testsupport::Launch;
using testsupport::Run;

// The client binary as a child process.
class ChildProcess : public testsupport::Process {
 public:
  explicit ChildProcess(const std::vector<std::string>& args, const Launch& launch = {})
      : Process(VO_CLIENT_BINARY, args, launch) {}
};

// Runs the client to its end with the given input (closed afterwards).
inline Run runClient(const std::vector<std::string>& args, const std::string& input = "",
                     std::chrono::milliseconds limit = std::chrono::seconds(20), const Launch& launch = {}) {
  return testsupport::run(VO_CLIENT_BINARY, args, input, limit, launch);
}

}  // namespace e2e
