#include "client/cli/entry.h"
#include "client/cli/signal_task.h"
#include "client/grpc/quiet.h"

int main(int argc, char** argv) {
  // Before anything can start a thread: every later thread must inherit
  // the blocked SIGINT/SIGTERM mask.
  cli::startSignalTask();
  grpcclient::silenceGrpcLogging();
  cli::runClient(argc, argv);
}
