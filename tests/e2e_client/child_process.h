#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// How a child starts, beyond its arguments.
struct Launch {
  enum class Stdout { Pipe, DevFull, ClosedPipe };
  Stdout stdoutTo = Stdout::Pipe;  // ClosedPipe: a pipe nobody reads from
  bool ignoreSigpipe = false;
  std::vector<std::string> env = {};  // "NAME=value", added to the environment
};

// The client binary run as a child process with its three standard streams
// on pipes. Every wait is bounded; the destructor kills and reaps a child
// that is still running.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ChildProcess(const std::vector<std::string>& args, const Launch& launch = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void writeInput(const std::string& data);
  void closeInput();

  // Collects output until the predicate holds for standard output, both
  // outputs end, or the time is up. True when the predicate held.
  bool waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);

  void signal(int sig);

  struct Exit {
    bool exited = false;  // ended by exit(); status holds its status
    int status = -1;
    int termSignal = 0;     // the signal that ended it, else 0
    bool timedOut = false;  // killed by us after the limit
  };
  // Closes the input (unless told not to), collects all output and reaps
  // the child; kills it with SIGKILL when it has not ended within the limit.
  Exit finish(std::chrono::milliseconds limit, bool closeInputFirst = true);

  const std::string& out() const { return out_; }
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
  bool reaped_ = false;
};

struct Run {
  std::string out;
  std::string err;
  ChildProcess::Exit exit;
  std::chrono::milliseconds took{0};
};

// Runs the client to its end with the given input (closed afterwards).
Run runClient(const std::vector<std::string>& args, const std::string& input = "",
              std::chrono::milliseconds limit = std::chrono::seconds(20), const Launch& launch = {});

}  // namespace e2e
