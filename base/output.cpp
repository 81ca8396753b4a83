#include "base/output.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace base {
namespace {

std::atomic<OutputDiverter> diverter{nullptr};

std::atomic<bool> stdoutFailureFatal{false};
std::atomic<bool> signalled{false};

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

[[noreturn]] void stdoutFailed(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  // Directly: a diverter may hold its lock around the write that failed.
  writeFd(STDERR_FILENO, "Error: write stdout: " + reason + "\n");
  exitNow(1);
}

void writeDiverted(int fd, std::string_view text) {
  OutputDiverter divert = diverter.load(std::memory_order_acquire);
  if (divert != nullptr && divert(fd, text)) return;
  writeFd(fd, text);
}

}  // namespace

void writeFd(int fd, std::string_view text) {
  if (signalled.load()) return;
  const int error = writeAll(fd, text);
  if (error != 0 && fd == STDOUT_FILENO && stdoutFailureFatal.load()) stdoutFailed(error);
}

void writeOut(std::string_view text) {
  writeDiverted(STDOUT_FILENO, text);
}
void writeErr(std::string_view text) {
  writeDiverted(STDERR_FILENO, text);
}

void setOutputDiverter(OutputDiverter divert) {
  diverter.store(divert, std::memory_order_release);
}

void exitOnStdoutFailure() {
  stdoutFailureFatal.store(true);
}

void beginSignalledExit() {
  signalled.store(true);
}

void exitNow(int status) {
  ::_exit(signalled.load() ? 0 : status);
}

}  // namespace base
