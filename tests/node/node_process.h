#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace nodetest {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A child process with its standard output and error on pipes. The
// destructor kills a child that still runs and reaps it.
class Process {
 public:
  // keepInput: standard input stays open for writeInput until closeInput;
  // otherwise it is at end of file from the start.
  static base::Result<Process> start(const std::string& path, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env = {}, bool keepInput = false);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();

  // The next line of standard output (without its line feed).
  base::Result<std::string> readLine(std::chrono::milliseconds timeout);
  void signal(int number);
  void writeInput(const std::string& text);
  void closeInput();
  // Reads lines until one contains the text; false after the time-out.
  bool waitForLineContaining(const std::string& text, std::chrono::milliseconds timeout);
  // Waits for the end (kills it after the time-out) and collects the
  // rest of both outputs.
  RunResult wait(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  Process(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
  std::string seen_;  // lines read by waitForLineContaining
};

// Runs to the end with closed standard input.
RunResult run(const std::string& path, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
              const std::vector<std::string>& env = {});

// Ports of a node started with port 0, from its two "listening on" lines.
struct NodePorts {
  uint16_t ws = 0;
  uint16_t grpc = 0;
};
base::Result<NodePorts> readListeningLines(Process& node);

}  // namespace nodetest
