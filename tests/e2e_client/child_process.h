#pragma once

#include <gtest/gtest.h>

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

// One row of a table of runs: the arguments and what they must give.
struct Expected {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
};

inline void expectRun(const Run& run, const Expected& expected) {
  const std::string where = ::testing::PrintToString(expected.args);
  EXPECT_TRUE(run.exit.exited) << where;
  EXPECT_EQ(run.exit.status, expected.status) << where;
  EXPECT_EQ(run.out, expected.out) << where;
  EXPECT_EQ(run.err, expected.err) << where;
}

}  // namespace e2e
