#include "tests/support/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

// A socket bound to a port of the kernel's choice on 127.0.0.1, and the port.
int boundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int closedPort() {
  // Bound but never listening, and kept so for the life of the process: a
  // connection is refused, and no other process (a node of a test running
  // beside this one) can be handed the port meanwhile.
  static const int port = [] {
    int bound = 0;
    (void)boundSocket(bound);
    return bound;
  }();
  return port;
}

SilentListener::SilentListener() {
  fd_ = boundSocket(port_);
  ::listen(fd_, 8);
}

SilentListener::~SilentListener() {
  ::close(fd_);
}

}  // namespace testsupport
