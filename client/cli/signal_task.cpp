#include "client/cli/signal_task.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/handover.h"
#include "base/output.h"
#include "client/cli/terminal.h"

namespace client::cli {
namespace {

std::atomic<core::ClientManager*> armedManager{nullptr};
bool ignoredAtStart[2] = {false, false};
constexpr int kSignals[2] = {SIGINT, SIGTERM};
// Sent to the task alone, to stop it before a hand-over. Ignored by
// default, so one that reaches another thread does nothing.
constexpr int kStop = SIGURG;
std::thread* task = nullptr;  // not destroyed while running: the process ends by _exit
std::atomic<bool> stopping{false};

sigset_t handledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

int indexOf(int sig) {
  return sig == SIGINT ? 0 : 1;
}

// Gives the signal the effect it would have had without the task: the
// default action ends the process with it.
void actAsUnhandled(int sig) {
  if (ignoredAtStart[indexOf(sig)]) return;
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);  // delivered to this thread, which now lets it through
}

void waitForSignals() {
  sigset_t set = handledSet();
  sigaddset(&set, kStop);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == kStop) {
      if (stopping.load()) return;
      continue;
    }
    if (core::ClientManager* manager = armedManager.load()) {
      // Before the close: whatever the close makes the command see (a
      // closed connection, a cancelled call) must not reach the outputs
      // or the exit status.
      // The terminal first: its closing line feed is the last output.
      Terminal::restoreForExit();
      base::beginSignalledExit();
      (void)manager->Close();
      base::exitNow(0);
    }
    actAsUnhandled(sig);
  }
}

// Also after a hand-over whose exec failed, with SIGINT and SIGTERM still
// blocked in the calling thread.
void launchTask() {
  // The task inherits kStop blocked, so that it waits for it; every other
  // thread leaves it to its default (ignored).
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, kStop);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  stopping.store(false);
  task = new std::thread(waitForSignals);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

// Before the exec of a hand-over: once the task has ended, SIGINT and
// SIGTERM stay pending (blocked in every thread) for the new program's own
// task. Never called once armed: the hand-over is part of start-up.
void stopSignalTask() {
  stopping.store(true);
  pthread_kill(task->native_handle(), kStop);
  task->join();
  delete task;
  task = nullptr;
}

}  // namespace

void startSignalTask() {
  for (int sig : kSignals) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    ignoredAtStart[indexOf(sig)] = current.sa_handler == SIG_IGN;
  }
  sigset_t set = handledSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  launchTask();
  base::onHandOver(stopSignalTask, launchTask);
}

void armSignalTask(core::ClientManager& manager) {
  // Ignored signals are caught from now on too; they stay blocked, so the
  // disposition only decides that the kernel keeps them for sigwait.
  for (int sig : kSignals) {
    if (ignoredAtStart[indexOf(sig)]) ::signal(sig, SIG_DFL);
  }
  armedManager.store(&manager);
}

}  // namespace client::cli
