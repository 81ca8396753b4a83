#pragma once

#include <cstdint>
#include <string>

namespace base {

// A span of nanoseconds as people read it: 0s, 850ns, 250µs, 1.5ms, 2s,
// 1m30s, 1h2m3.5s. Trailing fraction zeros are dropped.
std::string formatDuration(int64_t nanoseconds);

}  // namespace base
