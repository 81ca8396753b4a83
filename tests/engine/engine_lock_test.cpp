#include "node/engine/engine_lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace node::engine {
namespace {

// Threads that take the lock far more often than it is free: every
// increment of the unguarded counter counts once, and no waiter sleeps
// through its wake-up (that would hang). Without spinning every waiter
// goes to sleep at once; with it, most take the lock while spinning.
TEST(SharedEngineLock, EveryHolderAloneAndEveryWaiterWoken) {
  for (int spins : {0, 200}) {
    EngineLock lock(spins);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          lock.lock();
          long seen = counter;
          if (i % 64 == 0) std::this_thread::yield();  // a holder that is slow now and then
          counter = seen + 1;
          lock.unlock();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds) << "spins " << spins;
  }
}

}  // namespace
}  // namespace node::engine
