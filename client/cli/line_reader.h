#pragma once

#include <array>
#include <optional>
#include <string>

namespace client::cli {

// Reads lines from a file descriptor with a fixed 65536-byte buffer. A line
// ends at LF; a CR right before it (or at the very end of the input) is
// dropped. A line of more than 65535 bytes before its LF cannot be held
// and ends the reading, as the end of the input or a read error does.
class LineReader {
 public:
  static constexpr size_t kBufferSize = 65536;

  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, or nothing once the input is over for good.
  std::optional<std::string> next();
  // next() would return without reading: a whole line is buffered, or the
  // input is over.
  bool ready() const;
  // The input ended at a line too long to hold; the rest was not read.
  bool tooLong() const { return tooLong_; }

 private:
  int fd_;
  bool done_ = false;
  bool eof_ = false;
  bool tooLong_ = false;
  size_t start_ = 0;
  size_t end_ = 0;
  std::array<char, kBufferSize> buf_{};
};

}  // namespace client::cli
