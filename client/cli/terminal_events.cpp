#include "client/cli/terminal_events.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/output.h"

namespace cli {
namespace {

constexpr int kSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};

// Shared with the signal handlers and the writing threads.
std::atomic<int> wakeFd{-1};
std::atomic<bool> resizedFlag{false};
std::atomic<bool> continuedFlag{false};
bool errIsTerminal = false;
termios cookedTerminal{};
bool cookedSaved = false;

// Queued text; `editing` tells whether writes are queued at all, and both
// change under the mutex so that nothing slips between the queue and a
// direct write.
std::mutex queueMu;
std::condition_variable queueDrained;
bool editing = false;
std::thread::id editor;
std::string queued;

// Past this, a writing thread waits for the editor to draw what is queued,
// as it would wait on the terminal itself: a stream faster than the
// terminal must not grow the queue without bound.
constexpr size_t kMaxQueued = 1 << 20;

void writeWake() {
  const int fd = wakeFd.load();
  if (fd < 0) return;
  const char byte = 0;
  (void)!::write(fd, &byte, 1);  // a full pipe already wakes the editor
}

}  // namespace

TerminalEvents::TerminalEvents() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  wakeFd.store(wakeWrite_);
  errIsTerminal = ::isatty(STDERR_FILENO) == 1;
  cookedSaved = ::tcgetattr(STDIN_FILENO, &cookedTerminal) == 0;
  struct sigaction action {};
  action.sa_handler = &TerminalEvents::onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  base::setOutputDiverter(&TerminalEvents::divert);
}

TerminalEvents::~TerminalEvents() {
  if (!ok()) return;
  endEditing();
  base::setOutputDiverter(nullptr);
  for (int sig : kSignals) ::signal(sig, SIG_DFL);
  wakeFd.store(-1);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void TerminalEvents::beginEditing() {
  std::lock_guard lock(queueMu);
  editing = true;
  editor = std::this_thread::get_id();
}

void TerminalEvents::endEditing() {
  std::lock_guard lock(queueMu);
  editing = false;
  if (!queued.empty()) base::writeFd(STDOUT_FILENO, queued);
  queued.clear();
  queueDrained.notify_all();
}

bool TerminalEvents::divert(int fd, std::string_view text) {
  if (fd == STDERR_FILENO && !errIsTerminal) return false;
  std::unique_lock lock(queueMu);
  if (editing && std::this_thread::get_id() != editor) {
    queueDrained.wait(lock, [] { return !editing || queued.size() < kMaxQueued; });
  }
  if (!editing) {
    // Written under the lock: the editor's endEditing cannot overtake it.
    base::writeFd(fd, text);
    return true;
  }
  // Both streams show on the one terminal; the order of the writes is kept.
  queued += text;
  writeWake();
  return true;
}

void TerminalEvents::onSignal(int sig) {
  const int saved = errno;
  if (sig == SIGWINCH) {
    resizedFlag.store(true);
  } else if (sig == SIGTSTP) {
    // Give the terminal back as it was before stopping, then stop for real.
    if (cookedSaved) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &cookedTerminal);
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until SIGCONT
    struct sigaction action {};
    action.sa_handler = &TerminalEvents::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &action, nullptr);
    continuedFlag.store(true);
  } else if (sig == SIGCONT) {
    continuedFlag.store(true);
  }
  writeWake();
  errno = saved;
}

TerminalEvents::Wake TerminalEvents::wait() {
  Wake wake;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) {
      wake.input = true;  // let the read report the failure
      return wake;
    }
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
      char drain[256];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    wake.input = n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    wake.resized = resizedFlag.exchange(false);
    wake.continued = continuedFlag.exchange(false);
    {
      std::lock_guard lock(queueMu);
      wake.text = !queued.empty();
    }
    if (wake.input || wake.text || wake.resized || wake.continued) return wake;
  }
}

std::string TerminalEvents::takeText() {
  std::lock_guard lock(queueMu);
  std::string text;
  text.swap(queued);
  queueDrained.notify_all();
  return text;
}

}  // namespace cli
