#include "client/cli/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace client::cli {
namespace {

constexpr int kSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};

// Past this, a writing thread waits for the editor to draw what is queued,
// as it would wait on the terminal itself: a stream faster than the
// terminal must not grow the queue without bound.
constexpr size_t kMaxQueued = 1 << 20;

// Lines written for the terminal: its raw mode may not turn LF into CR LF.
std::string forTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  if (!text.empty() && text.back() != '\n') out += "\r\n";
  return out;
}

bool dumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") == 0;
}

}  // namespace

std::atomic<std::uintptr_t> Terminal::live_{0};

Terminal::Terminal(bool ownScreen) {
  foundSaved_ = ::tcgetattr(STDIN_FILENO, &found_) == 0;
  int fds[2];
  if (ownScreen && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    errIsTerminal_ = ::isatty(STDERR_FILENO) == 1;
  }
  live_.store(reinterpret_cast<std::uintptr_t>(this));
  if (!ownsScreen()) return;
  for (int sig : kSignals) installHandler(sig);
  base::setOutputDiverter(this);
}

Terminal::~Terminal() {
  if (ownsScreen()) {
    endEditing(false);
    base::setOutputDiverter(nullptr);
    for (int sig : kSignals) ::signal(sig, SIG_DFL);
  }
  if (takeForGood() != this) {
    for (;;) ::pause();  // the signal task has it, and ends the process
  }
  if (!ownsScreen()) return;
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

Terminal* Terminal::lend() {
  for (;;) {
    std::uintptr_t value = live_.load();
    if (value == 0) return nullptr;
    if ((value & 1) == 0 && live_.compare_exchange_weak(value, value | 1)) return reinterpret_cast<Terminal*>(value);
    if ((value & 1) != 0) ::sched_yield();  // lent to a handler on another thread
  }
}

void Terminal::giveBackLent(Terminal* self) {
  live_.store(reinterpret_cast<std::uintptr_t>(self));
}

Terminal* Terminal::takeForGood() {
  for (;;) {
    std::uintptr_t value = live_.load();
    if (value == 0) return nullptr;
    if ((value & 1) == 0 && live_.compare_exchange_weak(value, 0)) return reinterpret_cast<Terminal*>(value);
    if ((value & 1) != 0) ::sched_yield();
  }
}

void Terminal::restoreForExit() {
  // Taken for good: the editor's thread, should it end the shell now,
  // waits for the exit instead of destroying what is used here.
  if (Terminal* self = takeForGood()) self->giveBack();
}

void Terminal::giveBack() {
  base::MutexLock lock(modeMu_);
  givenBack_ = true;
  if (!foundSaved_) return;
  // A process in the background would be stopped by SIGTTOU here.
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &found_);
  if (lineOpen_.load()) base::writeFd(STDOUT_FILENO, "\n");
}

void Terminal::enterEditorMode(const std::function<void()>& switchMode) {
  base::MutexLock lock(modeMu_);
  if (givenBack_) {
    lock.unlock();
    for (;;) ::pause();  // the signal task ends the process
  }
  switchMode();
}

void Terminal::beginEditing() {
  {
    base::MutexLock lock(queueMu_);
    editing_ = true;
    editor_ = std::this_thread::get_id();
  }
  lineOpen_.store(true);
}

void Terminal::endEditing(bool inputEnded) {
  lineOpen_.store(false);
  // The end of the input leaves the cursor after the prompt otherwise.
  if (inputEnded) base::writeFd(STDOUT_FILENO, "\n");
  base::MutexLock lock(queueMu_);
  editing_ = false;
  if (!queued_.empty()) base::writeFd(STDOUT_FILENO, queued_);
  queued_.clear();
  queueDrained_.notify_all();
}

bool Terminal::divert(int fd, std::string_view text) {
  if (fd == STDERR_FILENO && !errIsTerminal_) return false;
  base::MutexLock lock(queueMu_);
  if (editing_ && std::this_thread::get_id() != editor_) {
    while (editing_ && queued_.size() >= kMaxQueued) queueDrained_.wait(lock);
  }
  if (!editing_) {
    // Written under the lock: the editor's endEditing cannot overtake it.
    base::writeFd(fd, text);
    return true;
  }
  // Both streams show on the one terminal; the order of the writes is kept.
  queued_ += text;
  wake();
  return true;
}

void Terminal::wake() const {
  const char byte = 0;
  (void)!::write(wakeWrite_, &byte, 1);  // a full pipe already wakes the editor
}

void Terminal::installHandler(int sig) {
  struct sigaction action {};
  action.sa_handler = &Terminal::onSignal;
  // None of the three interrupts another's handler on the same thread,
  // which holds the Terminal lent.
  sigemptyset(&action.sa_mask);
  for (int each : kSignals) sigaddset(&action.sa_mask, each);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void Terminal::onSignal(int sig) {
  const int saved = errno;
  if (Terminal* self = lend()) {
    self->onSignalHere(sig);
    giveBackLent(self);
  }
  errno = saved;
}

void Terminal::onSignalHere(int sig) {
  if (sig == SIGWINCH) {
    resized_.store(true);
  } else if (sig == SIGTSTP) {
    // Give the terminal back as it was before stopping, then stop for real.
    if (foundSaved_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &found_);
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until SIGCONT
    installHandler(SIGTSTP);
    continued_.store(true);
  } else if (sig == SIGCONT) {
    continued_.store(true);
  }
  wake();
}

Terminal::Wake Terminal::wait() {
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
    wake.resized = resized_.exchange(false);
    wake.continued = continued_.exchange(false);
    {
      base::MutexLock lock(queueMu_);
      wake.text = !queued_.empty();
    }
    if (wake.input || wake.text || wake.resized || wake.continued) return wake;
  }
}

std::string Terminal::takeText() {
  base::MutexLock lock(queueMu_);
  std::string text;
  text.swap(queued_);
  queueDrained_.notify_all();
  return text;
}

void Terminal::drawAbove(int cursorColumn, const std::string& text) const {
  std::string out;
  if (dumbTerminal()) {
    out = "\r\n";
  } else {
    const int row = cursorColumn / columns();
    if (row > 0) out += "\x1b[" + std::to_string(row) + "A";
    out += "\r\x1b[J";
  }
  base::writeFd(STDOUT_FILENO, out + forTerminal(text));
}

int Terminal::columns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace client::cli
