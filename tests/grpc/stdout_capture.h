#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace grpctest {

// Points fd 1 at a temporary file for the lifetime of the object, so that
// lines written with one write(2) each can be read back in order.
class StdoutCapture {
 public:
  StdoutCapture() {
    char path[] = "/tmp/grpc-capture-XXXXXX";
    fd_ = mkstemp(path);
    unlink(path);
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  ~StdoutCapture() {
    restore();
    if (fd_ >= 0) close(fd_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written so far.
  std::string text() const {
    std::string out;
    char buf[4096];
    off_t offset = 0;
    for (;;) {
      const ssize_t n = pread(fd_, buf, sizeof buf, offset);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      offset += n;
    }
    return out;
  }

  // Waits (bounded) until the text holds `count` occurrences of `part`.
  bool waitFor(std::string_view part, size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (occurrences(text(), part) >= count) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static size_t occurrences(std::string_view text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }

  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace grpctest
