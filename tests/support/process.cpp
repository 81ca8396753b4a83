/*
 * Starts a program with fork and execve, its standard streams on pipes, and gathers both outputs
 * in memory. pump does the reading from the pipes; the waits for a line, a predicate or the end
 * loop over it with a deadline, and writeInput calls it too, so a child stuck on a full output
 * pipe can go on. Text is appended to out_ and never removed, while taken_ marks how far readLine
 * has handed it out. Once finish has reaped the child, signal and the destructor leave the pid
 * alone, as the system may reuse it.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace testsupport {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Process::Process(const std::string& path, const std::vector<std::string>& args, const Launch& launch) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that is gone must not end the test
  int in[2], out[2], err[2];
  // Each early return leaves pid_ at -1, which started() reports as false.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return;
  }
  if (launch.stdoutTo == Launch::Stdout::DevFull) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
      ::dup2(full, out[1]);  // dup2 clears close-on-exec on the target: set it again
      ::close(full);
      ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    }
  }
  if (launch.stdoutTo == Launch::Stdout::ClosedPipe) closeFd(out[0]);  // before the child can write
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), launch.env.begin(), launch.env.end());
  // The pointers are taken once the vector is complete, because its growth could move the strings
  // they point into.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // dup2 copies lack close-on-exec while the pipe ends keep it, so execve drops the spare ends.
    // A child still holding the write end of its own input would never see that input end.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : launch.closed) ::close(fd);
    // The signal mask and ignored signals survive exec, so without this the program would inherit
    // the test's settings, SIGPIPE ignored above among them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, launch.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    // A program that cannot be executed therefore counts as started and shows up as exit status
    // 127. _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid_ < 0) {
    ::close(in[1]), closeFd(out[0]), ::close(err[0]);
    return;
  }
  in_ = in[1];
  outFd_ = out[0];
  // The child writes to the device, not the pipe, so there is nothing to read here and out_ stays
  // empty.
  if (launch.stdoutTo == Launch::Stdout::DevFull) closeFd(outFd_);
  errFd_ = err[0];
  // A child that stops reading must not block the test's writes forever.
  fcntl(in_, F_SETFL, O_NONBLOCK);
}

std::unique_ptr<Process> Process::start(const std::string& path, const std::vector<std::string>& args,
                                        const Launch& launch) {
  auto child = std::make_unique<Process>(path, args, launch);
  if (!child->started()) return nullptr;
  return child;
}

Process::~Process() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  closeFd(in_);
  closeFd(outFd_);
  closeFd(errFd_);
}

void Process::writeInput(const std::string& data) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  size_t at = 0;
  // Gives up silently after ten seconds, or earlier when the input is closed; the rest of data is
  // then not sent.
  while (at < data.size() && in_ >= 0 && Clock::now() < deadline) {
    const ssize_t n = ::write(in_, data.data() + at, data.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // the child closed its input
    pollfd p{in_, POLLOUT, 0};
    ::poll(&p, 1, 100);
    // A deadline of now makes pump take what is there without waiting.
    pump(Clock::now());  // keep the child's output flowing meanwhile
  }
}

void Process::closeInput() {
  closeFd(in_);
}

void Process::closeOutput() {
  closeFd(outFd_);
}

bool Process::pump(Clock::time_point deadline) {
  pollfd fds[2];
  int count = 0;
  if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
  if (count == 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A deadline already passed becomes 0, since a negative time-out would make poll wait forever.
  const int ready = ::poll(fds, static_cast<nfds_t>(count), left > 0 ? static_cast<int>(left) : 0);
  // A time-out or an interrupted poll is not the end of output, so the caller may try again until
  // its own deadline.
  if (ready <= 0) return true;
  for (int i = 0; i < count; ++i) {
    // Any event leads to a read, not just POLLIN: a bare hang-up gives 0 bytes there, and that
    // closes the descriptor.
    if (fds[i].revents == 0) continue;
    char buf[65536];
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    const bool isOut = fds[i].fd == outFd_;
    if (n > 0) {
      (isOut ? out_ : err_).append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      closeFd(isOut ? outFd_ : errFd_);
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

bool Process::waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The predicate sees standard output from its beginning, including lines readLine has already
  // taken.
  while (!done(out_)) {
    if (Clock::now() >= deadline || !pump(deadline)) return done(out_);
  }
  return true;
}

base::Result<std::string> Process::readLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // With "a\nbc" collected and taken_ at 0, eol is 1, the line is "a" and taken_ becomes 2. "bc"
    // waits for its line feed; if the outputs end first the call fails and "bc" stays in
    // untaken(). The search precedes the time check, so a line already collected is returned even
    // with a limit of 0.
    if (const size_t eol = out_.find('\n', taken_); eol != std::string::npos) {
      std::string line = out_.substr(taken_, eol - taken_);
      taken_ = eol + 1;
      return line;
    }
    if (Clock::now() >= deadline) return base::makeError("timeout waiting for a line; stderr: " + err_);
    if (!pump(deadline)) return base::makeError("end of output; stderr: " + err_);
  }
}

bool Process::waitForLineContaining(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // All lines share one limit, so each readLine gets just what is left of it. The lines passed
    // over count as taken.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto line = readLine(left);
    if (!line) return false;
    if (line->find(text) != std::string::npos) return true;
  }
  return false;
}

void Process::signal(int sig) {
  if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

Exit Process::finish(std::chrono::milliseconds limit, bool closeInputFirst) {
  if (closeInputFirst) closeInput();
  Exit result;
  // A child that never started or was already reaped gives the default Exit, whose code() is 128.
  if (pid_ <= 0 || reaped_) return result;
  const auto deadline = Clock::now() + limit;
  // Output is drained before waiting for the exit, because a child blocked on a full pipe could
  // not end.
  while (Clock::now() < deadline && pump(deadline)) {
  }
  int status = 0;
  pid_t got = 0;
  // A child may close its outputs and run on, so its end is polled for separately, up to the same
  // deadline.
  while ((got = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    ::usleep(2000);
  }
  // Zero means still running at the limit. After the SIGKILL, status normally holds signal 9, so
  // code() gives 137.
  if (got == 0) {
    result.timedOut = true;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  reaped_ = true;
  // Output written right before the end is still in the pipes.
  const auto drainUntil = Clock::now() + std::chrono::seconds(2);
  // Bounded, because a process the child left behind may still hold the pipes open.
  while (Clock::now() < drainUntil && pump(drainUntil)) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  return result;
}

Run Process::wait(std::chrono::milliseconds limit) {
  Run run;
  run.exit = finish(limit);
  run.out = untaken();
  run.err = err_;
  return run;
}

Run run(const std::string& path, const std::vector<std::string>& args, const std::string& input,
        std::chrono::milliseconds limit, const Launch& launch) {
  const auto start = Process::Clock::now();
  Process child(path, args, launch);
  Run result;
  if (!child.started()) {
    result.err = "cannot start " + path;
    return result;
  }
  child.writeInput(input);
  result.exit = child.finish(limit);
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Process::Clock::now() - start);
  result.out = child.out();
  result.err = child.err();
  return result;
}

base::Result<NodePorts> readListeningLines(Process& node) {
  NodePorts ports;
  for (const std::string prefix : {"ws listening on ", "grpc listening on "}) {
    auto line = node.readLine(std::chrono::seconds(10));
    if (!line) return line.error();
    if (line->rfind(prefix, 0) != 0) return base::makeError("unexpected line: " + *line);
    // "ws listening on host:9001" gives 9001. The last colon is used, so colons within the host do
    // no harm. Without a colon, npos + 1 wraps to 0 and atoi starts at the prefix, giving 0, which
    // is refused below.
    const int port = std::atoi(line->c_str() + line->rfind(':') + 1);
    if (port <= 0 || port > 65535) return base::makeError("no port in: " + *line);
    (prefix[0] == 'w' ? ports.ws : ports.grpc) = static_cast<uint16_t>(port);
  }
  return ports;
}

}  // namespace testsupport
