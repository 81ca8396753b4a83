/*
 * Points a descriptor at an unnamed temporary file with dup2 and reads that file back while output
 * may still be arriving. saved_ holds a duplicate of the old target and doubles as the flag for an
 * active capture, so restore() may run twice without harm.
 */
#include "tests/support/capture.h"

#include <thread>

namespace testsupport {

Capture::Capture(int fd) : fd_(fd), saved_(::dup(fd)), file_(std::tmpfile()) {
  if (file_ != nullptr) ::dup2(::fileno(file_), fd_);
}

Capture::~Capture() {
  restore();
  if (file_ != nullptr) std::fclose(file_);
}

std::string Capture::sofar() const {
  std::string out;
  if (file_ == nullptr) return out;
  char buffer[4096];
  off_t at = 0;
  // pread leaves the file offset alone. The redirected descriptor shares it, so a plain read or
  // seek would move where the next write lands.
  for (ssize_t n; (n = ::pread(::fileno(file_), buffer, sizeof buffer, at)) > 0; at += n) {
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::string Capture::text() {
  restore();
  return sofar();
}

bool Capture::waitFor(std::string_view part, size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (occurrences(sofar(), part) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Capture::restore() {
  if (saved_ < 0) return;
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
}

size_t Capture::occurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  // Matches do not overlap: "aa" in "aaaa" counts 2.
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string captured(const std::function<void()>& fn, int fd) {
  Capture capture(fd);
  fn();
  return capture.text();
}

}  // namespace testsupport
