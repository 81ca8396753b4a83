#include "node/engine/engine_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace node::engine {

namespace {

// The kernel sleeps and wakes on the lock word itself.
int* word(std::atomic<int>& state) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
  return reinterpret_cast<int*>(&state);
}

}  // namespace

void EngineLock::lockContended() {
  for (int i = 0; i < spins_; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    int expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
  }
  // Taken as kSleepers from here on: this thread cannot tell whether others
  // sleep, so its unlock wakes one to be safe. The kernel sleeps only while
  // the word still reads kSleepers, so no wake-up is lost in between.
  while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) {
    syscall(SYS_futex, word(state_), FUTEX_WAIT_PRIVATE, kSleepers, nullptr, nullptr, 0);
  }
}

void EngineLock::wakeOne() {
  syscall(SYS_futex, word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace node::engine
