#pragma once

#include <atomic>

#include "base/thread_annotations.h"

namespace node::engine {

// The shared engine's lock, held for about a microsecond at a time.
// Uncontended, taking and giving it up are one atomic instruction each,
// inline (std::mutex costs a library call for each). Contended, a waiter
// spins first when `spins` > 0 (the holder runs on another CPU and is soon
// done: sleeping would cost it a wake-up call, more than the wait), then
// sleeps on the lock word until woken.
class VO_CAPABILITY("mutex") EngineLock {
 public:
  explicit EngineLock(int spins) : spins_(spins) {}
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  void lock() VO_ACQUIRE() {
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      lockContended();
    }
  }
  void unlock() VO_RELEASE() {
    if (state_.exchange(kFree, std::memory_order_release) == kSleepers) wakeOne();
  }
  // For a caller that knows by other means that its thread holds the lock.
  void assertHeld() const VO_ASSERT_CAPABILITY(this) {}

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kSleepers = 2;  // held, and a waiter may sleep: unlock must wake one

  void lockContended();
  void wakeOne();

  std::atomic<int> state_{kFree};
  const int spins_;
};

}  // namespace node::engine
