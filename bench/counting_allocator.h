#pragma once

#include <cstdint>

namespace bench {

// Calls of the global operator new so far, all threads together: this
// library replaces the global allocation functions of the program that
// links it, so that a benchmark can report allocations per operation.
uint64_t allocations();

}  // namespace bench
