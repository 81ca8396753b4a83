/*
 * Runs a program on a pseudo-terminal from forkpty and gathers what it prints through the master
 * side. Typing, waiting for text, draining and waiting for the exit all read through readSome, so
 * the child does not stall on a full terminal buffer. seen_ only grows; from_ marks where the last
 * match ended.
 */
#include "tests/support/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PtyChild::PtyChild(const std::vector<std::string>& args, const std::string& term, int stdoutTo) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setenv("TERM", term.c_str(), 1);
    // Only standard output moves; input and errors stay on the terminal.
    if (stdoutTo >= 0) dup2(stdoutTo, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (master_ < 0) return;
  fcntl(master_, F_SETFL, O_NONBLOCK);
  // Holding the terminal's other end keeps what the child wrote last
  // readable after it has gone (the master reports EIO at once otherwise).
  if (const char* name = ptsname(master_)) slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void PtyChild::type(const std::string& keys) {
  size_t done = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (done < keys.size() && Clock::now() < deadline) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      readSome(10);  // a full terminal buffer: let the child's output drain
    }
  }
}

bool PtyChild::readSome(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  // A time-out also gives true: false means that reading failed, not that nothing came.
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the child has gone
  seen_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtyChild::waitFor(const std::string& text) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    // With "ab ok ok" seen, the first wait for "ok" matches at 3 and sets from_ to 5; the second
    // matches at 6.
    if (const size_t at = seen_.find(text, from_); at != std::string::npos) {
      from_ = at + text.size();
      return true;
    }
    if (Clock::now() >= deadline || !readSome(100)) return false;
  }
}

void PtyChild::drain(int milliseconds) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < deadline && readSome(10)) {
  }
}

int PtyChild::exitStatus() {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  pid_t got = 0;
  while ((got = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    // A failed read returns at once, so the sleep keeps this loop from spinning.
    if (!readSome(2)) usleep(2000);  // keep the terminal drained
  }
  // The child stays unreaped here, which leaves the destructor to kill it.
  if (got != pid_) return -1;
  reaped_ = true;
  // Collects the last output, still readable because slave_ is open.
  drain(50);
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
