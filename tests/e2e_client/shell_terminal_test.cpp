// The shell on a terminal: line editing with history, and a terminal left
// as it was found when a signal ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "expect.h"

namespace {

using Clock = std::chrono::steady_clock;

// The client on a pseudo-terminal; killed and reaped by its destructor.
class TerminalChild {
 public:
  TerminalChild() {
    const std::string addr = "127.0.0.1:" + std::to_string(e2e::closedPort());
    std::vector<std::string> args = {VO_CLIENT_BINARY, "-protocol", "grpc", "-grpc-addr", addr};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setenv("TERM", "dumb", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TerminalChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Reads until the output since the last call holds the text; bounded.
  bool waitFor(const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (const size_t at = seen_.find(text, from_); at != std::string::npos) {
        from_ = at + text.size();
        return true;
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has gone
      seen_.append(buf, static_cast<size_t>(n));
    }
    return seen_.find(text, from_) != std::string::npos;
  }

  // The exit status, or -1 when it did not exit normally within 10 s.
  int exitStatus() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      char buf[4096];
      if (read(master_, buf, sizeof buf) <= 0) usleep(2000);  // keep the terminal drained
    }
    if (got != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int master() const { return master_; }
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string seen_;
  size_t from_ = 0;
};

TEST(ShellTerminal, EditsLinesWithHistory) {
  TerminalChild child;
  ASSERT_TRUE(child.started());
  fcntl(child.master(), F_SETFL, O_NONBLOCK);
  ASSERT_TRUE(child.waitFor(e2e::banner("grpc").substr(0, 30))) << child.seen();
  ASSERT_TRUE(child.waitFor("> ")) << child.seen();
  child.type("protocol\r");
  ASSERT_TRUE(child.waitFor("Active protocol: grpc")) << child.seen();
  ASSERT_TRUE(child.waitFor("[grpc]> ")) << child.seen();
  child.type("\x10\r");  // Ctrl-P recalls the line before
  ASSERT_TRUE(child.waitFor("Active protocol: grpc")) << child.seen();
  child.type("quit\r");
  ASSERT_TRUE(child.waitFor("Goodbye")) << child.seen();
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(ShellTerminal, InterruptRestoresTheTerminal) {
  TerminalChild child;
  ASSERT_TRUE(child.started());
  fcntl(child.master(), F_SETFL, O_NONBLOCK);
  termios before{};
  ASSERT_EQ(tcgetattr(child.master(), &before), 0);
  ASSERT_TRUE(child.waitFor("> ")) << child.seen();
  child.type("\x03");  // Ctrl-C while the line is being edited
  EXPECT_EQ(child.exitStatus(), 0) << child.seen();
  termios after{};
  ASSERT_EQ(tcgetattr(child.master(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
}

}  // namespace
