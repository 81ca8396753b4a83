#include <unistd.h>

#include <clocale>

#include "client/cli/entry.h"
#include "client/cli/signal_task.h"

int main(int argc, char** argv) {
  // Line editing on a terminal needs the user's character set; nothing
  // else in the program depends on the C library's locale.
  if (isatty(0) == 1) std::setlocale(LC_CTYPE, "");
  // Before anything can start a thread: every later thread must inherit
  // the blocked SIGINT/SIGTERM mask.
  cli::startSignalTask();
  cli::runClient(argc, argv);
}
