#include "base/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace base {
namespace {

std::atomic<OutputDiverter> diverter{nullptr};

void writeDiverted(int fd, std::string_view text) {
  OutputDiverter divert = diverter.load(std::memory_order_acquire);
  if (divert != nullptr && divert(fd, text)) return;
  writeFd(fd, text);
}

}  // namespace

void writeFd(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void writeOut(std::string_view text) { writeDiverted(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeDiverted(STDERR_FILENO, text); }

void setOutputDiverter(OutputDiverter divert) { diverter.store(divert, std::memory_order_release); }

void exitNow(int status) { ::_exit(status); }

}  // namespace base
