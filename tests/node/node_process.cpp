/*
 * Runs a child program over pipes so that a test can read its output by line, signal it and
 * collect its end. Process::start forks and executes; the readers then pull whatever the pipes
 * hold into outBuffer_ and errBuffer_ through drain, under one deadline per call. A line taken
 * with readLine leaves the buffer for good, while waitForLineContaining keeps its lines in seen_,
 * which wait puts back in front of the remaining output. run is start followed by wait, and
 * readListeningLines must come before other reads of a node's output.
 */
#include "tests/node/node_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace nodetest {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there without blocking; false at end of file.
bool drain(int fd, std::string& buffer) {
  // The descriptor must be non-blocking, as start makes it: the loop reads until the pipe is
  // empty, and a blocking read would hang there.
  char chunk[4096];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return true;  // EAGAIN
  }
}

// Clamped at 0 because poll takes a negative time-out as "wait for ever". Fractions of a
// millisecond are cut off, so 0.9 ms left gives 0.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

base::Result<Process> Process::start(const std::string& path, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env, bool keepInput) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that is gone must not end the test
  int out[2], err[2], in[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(in) != 0) return base::makeError("pipe failed");
  // The strings must all be in place before envp takes pointers into them, since a growing vector
  // would move them. All of this is built before the fork, so the child has nothing left to
  // allocate.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  for (const auto& e : env) environment.push_back(e);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return base::makeError("fork failed");
  // The child puts the pipes on descriptors 0, 1 and 2. If execve fails it leaves with 127, which
  // the test sees as an ordinary exit status.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A child that kept its own copy of in[1] would not see end of file on its input after the
    // parent closes its end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (!keepInput) {
    ::close(in[1]);
    in[1] = -1;
  }
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  // The parent's copies of the write ends are closed by now, so end of file arrives once the
  // child's side is closed. drain relies on the non-blocking read ends.
  return Process(pid, in[1], out[0], err[0]);
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      in_(other.in_),
      out_(other.out_),
      err_(other.err_),
      outBuffer_(std::move(other.outBuffer_)),
      errBuffer_(std::move(other.errBuffer_)) {
  // The moved-from object must own nothing, or its destructor would kill the child and close the
  // descriptors now held here.
  other.pid_ = -1;
  other.in_ = -1;
  other.out_ = -1;
  other.err_ = -1;
}

Process::~Process() {
  // wait sets pid_ to -1 after reaping, so a process id the system may have given out again is not
  // killed here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeInput();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void Process::writeInput(const std::string& text) {
  if (in_ < 0) return;
  ssize_t n = ::write(in_, text.data(), text.size());
  (void)n;
}

void Process::closeInput() {
  if (in_ >= 0) ::close(in_);
  // Makes a second call harmless: wait and the destructor both close the input, and the number may
  // belong to another file by then.
  in_ = -1;
}

bool Process::waitForLineContaining(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Each read gets only what is left of the whole time-out, so a stream of lines that don't
    // match can't extend it.
    auto line = readLine(std::chrono::milliseconds(remainingMs(deadline)));
    if (!line) return false;
    seen_ += *line + "\n";
    if (line->find(text) != std::string::npos) return true;
  }
  return false;
}

// Buffered lines are handed out before the pipes are polled: if "a\nb\n" arrives at once, the
// second call returns "b" without waiting.
base::Result<std::string> Process::readLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    size_t eol = outBuffer_.find('\n');
    if (eol != std::string::npos) {
      std::string line = outBuffer_.substr(0, eol);
      outBuffer_.erase(0, eol + 1);
      return line;
    }
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int ready = ::poll(fds, 2, remainingMs(deadline));
    if (ready == 0) return base::makeError("timeout waiting for a line; stderr: " + errBuffer_);
    if (ready < 0 && errno != EINTR) return base::makeError("poll failed");
    // Standard error is emptied as well, so that the child doesn't block on a full pipe and the
    // error messages here can quote it.
    drain(err_, errBuffer_);
    // End of file counts only when no full line is left; otherwise the next round returns that
    // line. A last piece without a line feed stays in outBuffer_ for wait to collect.
    if (!drain(out_, outBuffer_) && outBuffer_.find('\n') == std::string::npos) {
      return base::makeError("end of output; stderr: " + errBuffer_);
    }
  }
}

void Process::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

RunResult Process::wait(std::chrono::milliseconds timeout) {
  RunResult result;
  auto deadline = Clock::now() + timeout;
  int status = 0;
  bool outOpen = true, errOpen = true;
  // The pipes are emptied while waiting, because a child blocked on writing to a full pipe would
  // not come to its end.
  while (pid_ > 0) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    // The child's exit is not itself a poll event, so the wait is cut into steps of at most 20 ms,
    // with waitpid asked in between.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    ::poll(fds, 2, 20);
    if (outOpen) outOpen = drain(out_, outBuffer_);
    if (errOpen) errOpen = drain(err_, errBuffer_);
  }
  pid_ = -1;
  // The child is gone; what it wrote is in the pipes.
  if (outOpen) drain(out_, outBuffer_);
  if (errOpen) drain(err_, errBuffer_);
  // A child killed at the time-out by SIGKILL (9) gives 137; one that exits with 3 gives 3.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  closeInput();
  result.out = seen_ + outBuffer_;
  result.err = std::move(errBuffer_);
  return result;
}

RunResult run(const std::string& path, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
              const std::vector<std::string>& env) {
  auto process = Process::start(path, args, env);
  // Status -1 marks a child that was not started; the reason stands in err.
  if (!process) return RunResult{-1, "", process.error().message};
  return process->wait(timeout);
}

base::Result<NodePorts> readListeningLines(Process& node) {
  NodePorts ports;
  // The order is fixed: the WebSocket line must come first, then the gRPC line.
  for (const char* prefix : {"ws listening on ", "grpc listening on "}) {
    auto line = node.readLine(std::chrono::seconds(10));
    if (!line) return line.error();
    std::string expected(prefix);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (line->rfind(expected, 0) != 0) return base::makeError("unexpected line: " + *line);
    size_t colon = line->rfind(':');
    int port = std::atoi(line->c_str() + colon + 1);
    if (port <= 0 || port > 65535) return base::makeError("no port in: " + *line);
    (expected[0] == 'w' ? ports.ws : ports.grpc) = static_cast<uint16_t>(port);
  }
  return ports;
}

}  // namespace nodetest
