#include <unistd.h>

#include <clocale>

#include "base/output.h"
#include "base/standard_descriptors.h"
#include "client/cli/entry.h"
#include "client/cli/signal_task.h"
#include "client/grpc/handover.h"

int main(int argc, char** argv) {
  base::openClosedStandardDescriptors();
  // Line editing on a terminal needs the user's character set; nothing
  // else in the program depends on the C library's locale.
  if (isatty(0) == 1) std::setlocale(LC_CTYPE, "");
  // Before anything can start a thread: every later thread must inherit
  // the blocked SIGINT/SIGTERM mask.
  cli::startSignalTask();
  if (auto accepted = grpcclient::AcceptHandOver(); !accepted) {
    base::writeErr("gRPC connection failed: " + accepted.error().message + "\n");
    base::exitNow(1);
  }
  cli::runClient(argc, argv);
}
