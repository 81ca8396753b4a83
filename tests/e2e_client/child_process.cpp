/*
 * Starts the client binary with its standard streams on pipes and collects what it writes. The
 * constructor forks and execs; writing input, waiting for output and finishing all go through
 * pump, which reads both output pipes so that the child does not stall on a full one while the
 * parent waits. Once finish has reaped the child it sets reaped_, and from then on no signal is
 * sent to that pid. runClient joins these steps into one complete run.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace e2e {
namespace {

// The -1 left behind makes a second call harmless and tells pump and writeInput that the stream is
// gone.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const Launch& launch) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the client. If it inherited the write end of
  // its own input, it would never see end of file there.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (launch.stdoutTo == Launch::Stdout::DevFull) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) throw std::runtime_error("cannot open /dev/full");
    ::dup2(full, out[1]);  // keeps out[1]'s close-on-exec: dup2 clears it only on the target
    ::close(full);
    ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
  }
  // With the read end gone before the fork, the child's writes to standard output fail with EPIPE,
  // or raise SIGPIPE where that is not ignored.
  if (launch.stdoutTo == Launch::Stdout::ClosedPipe) closeFd(out[0]);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), launch.env.begin(), launch.env.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not change or grow from here
  // until exec.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(VO_CLIENT_BINARY));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The signal mask and ignored signals survive both fork and exec, so whatever the test process
    // has blocked or ignored is reset here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, launch.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  outFd_ = launch.stdoutTo == Launch::Stdout::Pipe ? out[0] : -1;
  if (launch.stdoutTo == Launch::Stdout::DevFull) ::close(out[0]);
  errFd_ = err[0];
  // A child that stops reading must not block the test's writes forever.
  fcntl(in_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  closeFd(in_);
  closeFd(outFd_);
  closeFd(errFd_);
}

// Gives up silently after ten seconds or once the child has closed its input, so a return does not
// prove that all data was delivered.
void ChildProcess::writeInput(const std::string& data) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  size_t at = 0;
  while (at < data.size() && in_ >= 0 && Clock::now() < deadline) {
    const ssize_t n = ::write(in_, data.data() + at, data.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // the child closed its input
    pollfd p{in_, POLLOUT, 0};
    ::poll(&p, 1, 100);
    // A deadline of now gives poll a zero timeout: pump takes what is ready and does not wait.
    pump(Clock::now());  // keep the child's output flowing meanwhile
  }
}

void ChildProcess::closeInput() {
  closeFd(in_);
}

// Returns false once both output streams have ended. A timeout or a failed poll also returns true,
// so callers must check their own deadline in the loop.
bool ChildProcess::pump(Clock::time_point deadline) {
  pollfd fds[2];
  int count = 0;
  if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
  if (count == 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const int ready = ::poll(fds, static_cast<nfds_t>(count), left > 0 ? static_cast<int>(left) : 0);
  if (ready <= 0) return true;
  for (int i = 0; i < count; ++i) {
    // A hang-up is reported here even though only POLLIN was asked for; the read below then
    // returns 0 and the stream is closed.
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

bool ChildProcess::waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done(out_)) {
    // The last pump may have brought the awaited text just as time ran out or the streams ended,
    // so the condition is tested once more.
    if (Clock::now() >= deadline || !pump(deadline)) return done(out_);
  }
  return true;
}

void ChildProcess::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

ChildProcess::Exit ChildProcess::finish(std::chrono::milliseconds limit, bool closeInputFirst) {
  if (closeInputFirst) closeInput();
  Exit result;
  const auto deadline = Clock::now() + limit;
  // Output is drained before waiting for the exit, since a child blocked on a full pipe would
  // never get there.
  while (Clock::now() < deadline && pump(deadline)) {
  }
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    ::usleep(2000);
  }
  if (got == 0) {
    result.timedOut = true;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  // The kernel may give a reaped pid to another process, so signal and the destructor must leave
  // it alone from now on.
  reaped_ = true;
  // Output written right before the end is still in the pipes.
  const auto drainUntil = Clock::now() + std::chrono::seconds(2);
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

Run runClient(const std::vector<std::string>& args, const std::string& input, std::chrono::milliseconds limit,
              const Launch& launch) {
  const auto start = ChildProcess::Clock::now();
  ChildProcess child(args, launch);
  child.writeInput(input);
  Run run;
  run.exit = child.finish(limit);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(ChildProcess::Clock::now() - start);
  run.out = child.out();
  run.err = child.err();
  return run;
}

}  // namespace e2e
