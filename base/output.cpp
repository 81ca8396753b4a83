#include "base/output.h"

#include <unistd.h>

#include <cerrno>

namespace base {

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

void writeOut(std::string_view text) { writeFd(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeFd(STDERR_FILENO, text); }

void exitNow(int status) { ::_exit(status); }

}  // namespace base
