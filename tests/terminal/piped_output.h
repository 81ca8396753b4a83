#pragma once

#include <unistd.h>

#include <string>

namespace terminaltest {

// A pipe in place of a child's standard output, while its input stays on
// the terminal.
class PipedOutput {
 public:
  PipedOutput() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipedOutput() {
    closeWriteEnd();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  PipedOutput(const PipedOutput&) = delete;
  PipedOutput& operator=(const PipedOutput&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  // For the child; close it here once the child holds it.
  int writeEnd() const { return fds_[1]; }
  void closeWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

  // Everything written, once every writer has closed its end.
  std::string text() {
    std::string printed;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<size_t>(n));
    return printed;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace terminaltest
