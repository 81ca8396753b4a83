#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace client::cli {

// What a shell command prints, held until the next prompt so that the
// output and the prompt leave in one write: a piped session then costs one
// write per command instead of two. Commands always print after their
// operation has returned, so holding the text delays nothing; lines of
// other threads (verbose echo, order-book readers) still go out directly.
class ShellOutput {
 public:
  void line(std::string_view text);
  // printMessage's form: indented JSON and a line feed; a value that
  // cannot be encoded prints "Failed: " and the encoder's error instead.
  void message(const json::Value& value);

  // Writes what is held, followed by tail, in one write.
  void flush(std::string_view tail = {});
  // The same, but left to base::gatherOut: while more input is at hand
  // the lines of many commands leave together.
  void gather(std::string_view tail);

 private:
  std::string pending_;
};

}  // namespace client::cli
