#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace testsupport {

// How a child starts, beyond its program and arguments.
struct Launch {
  enum class Stdout { Pipe, DevFull, ClosedPipe };
  Stdout stdoutTo = Stdout::Pipe;  // ClosedPipe: a pipe nobody reads from
  bool ignoreSigpipe = false;
  std::vector<std::string> env = {};  // "NAME=value", added to the environment
  std::vector<int> closed = {};       // standard descriptors the child starts without
};

// How a child ended.
struct Exit {
  bool exited = false;  // ended by exit(); status holds its status
  int status = -1;
  int termSignal = 0;     // the signal that ended it, else 0
  bool timedOut = false;  // killed by us after the limit
  // The shell's way of putting it: the status, or 128 + the signal.
  int code() const { return exited ? status : 128 + termSignal; }
};

// What a finished child wrote, and its end.
struct Run {
  std::string out;
  std::string err;
  Exit exit;
  std::chrono::milliseconds took{0};
  int status() const { return exit.code(); }
};

// A program run as a child process with its three standard streams on
// pipes (standard input open until closeInput or finish). Every wait is
// bounded; the destructor kills and reaps a child that is still running.
class Process {
 public:
  using Clock = std::chrono::steady_clock;

  Process(const std::string& path, const std::vector<std::string>& args, const Launch& launch = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The child, or null when pipes or fork failed.
  static std::unique_ptr<Process> start(const std::string& path, const std::vector<std::string>& args,
                                        const Launch& launch = {});

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void writeInput(const std::string& data);
  void closeInput();
  // Stops reading standard output: the child's next write to it fails.
  void closeOutput();

  // Collects output until the predicate holds for standard output, both
  // outputs end, or the time is up. True when the predicate held.
  bool waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
  // The next line of standard output not yet taken (without its line feed).
  base::Result<std::string> readLine(std::chrono::milliseconds limit);
  // Takes lines until one contains the text; false after the time-out.
  bool waitForLineContaining(const std::string& text, std::chrono::milliseconds limit);

  void signal(int sig);

  // Closes the input (unless told not to), collects all output and reaps
  // the child; kills it with SIGKILL when it has not ended within the limit.
  Exit finish(std::chrono::milliseconds limit, bool closeInputFirst = true);
  // finish, with what readLine has not taken of standard output.
  Run wait(std::chrono::milliseconds limit);

  // All of standard output, and what readLine has not taken of it.
  const std::string& out() const { return out_; }
  std::string untaken() const { return out_.substr(taken_); }
  const std::string& err() const { return err_; }

 private:
  // Reads what is available, waiting up to the deadline; false once both
  // outputs have ended.
  bool pump(Clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  size_t taken_ = 0;  // of out_, by readLine
  bool reaped_ = false;
};

// Runs the program to its end with the given input (closed afterwards).
Run run(const std::string& path, const std::vector<std::string>& args, const std::string& input = "",
        std::chrono::milliseconds limit = std::chrono::seconds(20), const Launch& launch = {});

// Ports of a node started with port 0, from its two "listening on" lines.
struct NodePorts {
  uint16_t ws = 0;
  uint16_t grpc = 0;
};
base::Result<NodePorts> readListeningLines(Process& node);

}  // namespace testsupport
