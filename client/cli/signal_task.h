#pragma once

#include "client/core/manager.h"

namespace client::cli {

// SIGINT and SIGTERM are waited for by one dedicated thread. startSignalTask
// blocks both in the calling thread before starting that thread, so it must
// run before any other thread exists: every thread created afterwards
// inherits the blocked mask and none can take the signal's default action
// behind the task's back.
//
// Until armSignalTask runs, a signal still has its effect from process
// start (by default the process ends by the signal; ignored stays ignored).
// Once armed, the first signal closes the manager and ends the process with
// status 0; a second one during the close is held or dropped. Before a
// program takes over the process in start-up (base/handover.h), the task
// stops, leaving signals pending for that program.
void startSignalTask();
void armSignalTask(core::ClientManager& manager);

}  // namespace client::cli
