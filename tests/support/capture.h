#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace testsupport {

// Points a descriptor (1 or 2) at a temporary file until restore() or the
// end of the object, so that lines written with one write(2) each read
// back in order.
class Capture {
 public:
  explicit Capture(int fd = STDOUT_FILENO);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // What was written so far; the capture goes on.
  std::string sofar() const;
  // Ends the capture and gives all that was written.
  std::string text();
  // Waits (bounded) until what was written holds `count` occurrences of `part`.
  bool waitFor(std::string_view part, size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void restore();

  static size_t occurrences(std::string_view text, std::string_view part);

 private:
  int fd_;
  int saved_;
  std::FILE* file_;
};

// What fn writes to the descriptor while it runs.
std::string captured(const std::function<void()>& fn, int fd = STDOUT_FILENO);

}  // namespace testsupport
