#pragma once

namespace base {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A
// program started with one of them closed would otherwise get it back
// from its first open, socket or eventfd, and read commands from its own
// descriptors or write its output into them. Call it first in main; when
// /dev/null cannot be opened the process ends with status 1.
void openClosedStandardDescriptors();

}  // namespace base
