#pragma once

#include <unistd.h>

#include <clocale>

#include "base/error.h"
#include "base/output.h"
#include "base/standard_descriptors.h"
#include "client/cli/signal_task.h"

namespace client::main {

// What each program does first. acceptHandOver says whether the hand-over
// that started the process (if any) is one this program takes; if not, it
// ends as after a failed gRPC start-up.
inline void start(base::Status (*acceptHandOver)()) {
  base::openClosedStandardDescriptors();
  // Line editing on a terminal needs the user's character set; nothing
  // else in the program depends on the C library's locale.
  if (isatty(0) == 1) std::setlocale(LC_CTYPE, "");
  // Before anything can start a thread: every later thread must inherit
  // the blocked SIGINT/SIGTERM mask.
  cli::startSignalTask();
  if (auto accepted = acceptHandOver(); !accepted) {
    base::writeErr("gRPC connection failed: " + accepted.error().message + "\n");
    base::exitNow(1);
  }
}

}  // namespace client::main
