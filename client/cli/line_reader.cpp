/*
 * Splits a descriptor's bytes into lines inside one fixed buffer, where start_ to end_ marks the
 * bytes read but not yet handed out. Buffered lines are served first; a read happens when no LF is
 * left among them. eof_ stops further reads, while done_ makes every later call return nothing.
 */
#include "client/cli/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace client::cli {
namespace {

std::string withoutTrailingCr(const char* begin, size_t size) {
  if (size > 0 && begin[size - 1] == '\r') --size;
  return std::string(begin, size);
}

}  // namespace

bool LineReader::ready() const {
  return done_ || eof_ || std::memchr(buf_.data() + start_, '\n', end_ - start_) != nullptr;
}

std::optional<std::string> LineReader::next() {
  while (!done_) {
    const char* data = buf_.data();
    if (const void* lf = std::memchr(data + start_, '\n', end_ - start_)) {
      const size_t pos = static_cast<size_t>(static_cast<const char*>(lf) - data);
      std::string line = withoutTrailingCr(data + start_, pos - start_);
      start_ = pos + 1;
      return line;
    }
    if (eof_) {
      done_ = true;
      if (start_ == end_) break;
      return withoutTrailingCr(data + start_, end_ - start_);
    }
    if (end_ - start_ == buf_.size()) {
      done_ = true;  // the pending line fills the whole buffer: too long
      tooLong_ = true;
      break;
    }
    // With a full buffer ruled out above, the shift leaves room for at least one byte; a
    // zero-length read would return 0 and pass for the end of input.
    if (start_ > 0) {
      std::memmove(buf_.data(), data + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // a read error ends the input like its end
      eof_ = true;
    } else {
      end_ += static_cast<size_t>(n);
    }
  }
  return std::nullopt;
}

}  // namespace client::cli
