#pragma once

namespace testsupport {

// A loopback port that nothing listens on: held bound, never listening, for
// the life of the process, so that it stays closed.
int closedPort();

// A loopback socket that listens but never accepts: a dial to it connects
// and then waits for an answer that never comes.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
