#include "base/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace base {

void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: fd itself, as those below it are open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened >= 0) ::close(opened);
    constexpr char kMessage[] = "cannot open /dev/null for a closed standard descriptor\n";
    if (fd != 2) {
      [[maybe_unused]] ssize_t n = ::write(2, kMessage, sizeof kMessage - 1);
    }
    ::_exit(1);
  }
}

}  // namespace base
