#include "base/output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace base {
namespace {

std::atomic<OutputDiverter*> diverter{nullptr};
// Calls into the diverter still running, which its replacement waits for.
Mutex diverterMu;
std::condition_variable_any diverterIdle;
int divertsRunning VO_GUARDED_BY(diverterMu) = 0;

std::atomic<bool> stdoutFailureFatal{false};
std::atomic<bool> signalled{false};

// Recursive: a failed write of the gathered text reports on standard error
// and exits, both of which come back here. Held while the gathered text is
// written, which keeps its place before later output.
RecursiveMutex gatherMu;
std::string gathered VO_GUARDED_BY(gatherMu);
std::atomic<bool> gatheredAny{false};  // gathered is not empty

// The errno of a failed write, or 0.
int writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a non-blocking descriptor
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, -1);
        continue;
      }
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// A write on the way out that must not hold the exit up: pieces no larger
// than a pipe takes without blocking once it reports room, for at most
// the given time.
void writeBounded(int fd, std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!text.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t n = ::write(fd, text.data(), std::min<size_t>(text.size(), PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// For about 100 ms. The analysis cannot follow a lock taken by one try of a
// loop, so it sees only the outcome.
bool tryLockGatherBriefly() VO_TRY_ACQUIRE(true, gatherMu) VO_NO_THREAD_SAFETY_ANALYSIS {
  for (int tries = 0; tries < 100; ++tries) {
    if (gatherMu.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return gatherMu.try_lock();
}

[[noreturn]] void stdoutFailed(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  // Directly: a diverter may hold its lock around the write that failed.
  writeFd(STDERR_FILENO, "Error: write stdout: " + reason + "\n");
  exitNow(1);
}

void writeDiverted(int fd, std::string_view text) {
  if (diverter.load(std::memory_order_acquire) == nullptr) return writeFd(fd, text);
  OutputDiverter* divert = nullptr;
  {
    MutexLock lock(diverterMu);
    divert = diverter.load(std::memory_order_acquire);
    if (divert != nullptr) ++divertsRunning;
  }
  if (divert == nullptr) return writeFd(fd, text);
  const bool taken = divert->divert(fd, text);
  {
    MutexLock lock(diverterMu);
    if (--divertsRunning == 0) diverterIdle.notify_all();
  }
  if (!taken) writeFd(fd, text);
}

void writeChecked(int fd, std::string_view text) {
  const int error = writeAll(fd, text);
  if (error != 0 && fd == STDOUT_FILENO && stdoutFailureFatal.load()) stdoutFailed(error);
}

// Text for standard output joins the gathered text in the same write.
void writeGathered(int fd, std::string_view text) VO_REQUIRES(gatherMu) {
  std::string out;
  out.swap(gathered);
  gatheredAny.store(false);
  if (fd == STDOUT_FILENO) {
    out += text;
    text = {};
  }
  if (!signalled.load()) writeChecked(STDOUT_FILENO, out);
  // The buffer's room serves the next gathering.
  out.clear();
  if (gathered.empty()) gathered.swap(out);
  if (!text.empty() && !signalled.load()) writeChecked(fd, text);
}

}  // namespace

void writeFd(int fd, std::string_view text) {
  if (signalled.load()) return;
  if (gatheredAny.load() && (fd == STDOUT_FILENO || fd == STDERR_FILENO)) {
    RecursiveMutexLock lock(gatherMu);
    if (!gathered.empty()) return writeGathered(fd, text);
  }
  writeChecked(fd, text);
}

void gatherOut(std::string_view text) {
  RecursiveMutexLock lock(gatherMu);
  gathered += text;
  gatheredAny.store(true);
  if (gathered.size() >= kGatherBytes) writeGathered(STDOUT_FILENO, {});
}

void flushGathered() {
  if (!gatheredAny.load()) return;
  RecursiveMutexLock lock(gatherMu);
  if (!gathered.empty()) writeGathered(STDOUT_FILENO, {});
}

bool standardOutputGone() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

void writeOut(std::string_view text) {
  writeDiverted(STDOUT_FILENO, text);
}
void writeErr(std::string_view text) {
  writeDiverted(STDERR_FILENO, text);
}

void setOutputDiverter(OutputDiverter* divert) {
  MutexLock lock(diverterMu);
  diverter.store(divert, std::memory_order_release);
  while (divertsRunning != 0) diverterIdle.wait(lock);
}

void exitOnStdoutFailure() {
  stdoutFailureFatal.store(true);
}

void beginSignalledExit() {
  // A writer stalled on a full pipe holds the lock as long as it waits, and
  // the process must end all the same: the gathered text then is the one
  // in flight. Under the lock no gathering slips past the silence.
  if (!tryLockGatherBriefly()) {
    signalled.store(true);
    return;
  }
  // Silent from here on, but for the gathered text written below.
  signalled.store(true);
  if (!gathered.empty()) writeBounded(STDOUT_FILENO, gathered, std::chrono::seconds(1));
  gathered.clear();
  gatheredAny.store(false);
  gatherMu.unlock();
}

void exitNow(int status) {
  if (!signalled.load()) flushGathered();
  ::_exit(signalled.load() ? 0 : status);
}

}  // namespace base
