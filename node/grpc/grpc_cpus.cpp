#include <grpc/support/cpu.h>

#include "base/usable_cpus.h"

// gRPC sizes its thread pools (callback pollers, event-engine and executor
// threads) by the machine's CPUs, not by those the process may use: pinned
// to 1 CPU of 15 the server ran 28 threads, which handed every call from
// one to the next on that CPU; sized to its CPUs it answered 1.45 x the
// calls at 1 CPU and 4 x at 3. Defined in the executable, this count
// takes the place of libgpr's for every gRPC library of the process (they
// reach it through the dynamic linker), so this file is linked as an
// object of the executable, never from an archive, where nothing would
// pull it in. gRPC asks often, so it is read once.
extern "C" unsigned gpr_cpu_num_cores(void) {
  static const unsigned cpus = static_cast<unsigned>(base::usableCpus());
  return cpus;
}
