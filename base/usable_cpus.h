#pragma once

namespace base {

// The CPUs this process may run on (its affinity mask, which taskset and
// container cpusets narrow), at least 1. Not the machine's count.
int usableCpus();

}  // namespace base
