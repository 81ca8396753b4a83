#pragma once

#include <string>
#include <string_view>

#include "base/output.h"

namespace bench {

// Prints the message ("<program>: ...") on standard error and ends with
// status 1.
[[noreturn]] inline void fail(std::string_view message) {
  base::writeErr(std::string(message) + "\n");
  base::exitNow(1);
}

}  // namespace bench
