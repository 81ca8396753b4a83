/*
 * Counts the CPUs in the calling thread's affinity mask, answering 1 when the mask cannot be read.
 */
#include "base/usable_cpus.h"

#include <sched.h>

namespace base {

int usableCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0) return 1;
  const int count = CPU_COUNT(&cpus);
  return count > 0 ? count : 1;
}

}  // namespace base
