/*
 * Gives monotonic nanoseconds for measuring intervals; a single reading is no time of day.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace bench {

inline int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace bench
