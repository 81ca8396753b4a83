#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "node/engine/engine.h"

namespace node::engine {

// One Engine shared by the threads that serve requests: each caller runs
// the engine itself, on its own thread, under one lock, so one operation
// runs at a time and no request waits for a hand-off to another thread.
// Subscriber handlers run under that lock on the thread that made the
// change, in the order the engine made its events: they must only
// enqueue, never block, and may call back into this SharedEngine (the
// call then runs at once).
class SharedEngine {
 public:
  using BookHandler = std::function<void(const BookDelta&)>;
  using TradeHandler = std::function<void(const Trade&)>;

  explicit SharedEngine(std::vector<std::string> markets, EngineOptions options = {});
  ~SharedEngine();
  SharedEngine(const SharedEngine&) = delete;
  SharedEngine& operator=(const SharedEngine&) = delete;

  // Runs f(Engine&) under the lock and returns its result; an exception
  // thrown by f leaves the lock and reaches the caller. Called under the
  // lock already (from a handler, or nested), f runs at once.
  template <class F>
  auto call(F&& f) -> std::invoke_result_t<F&, Engine&>;

  // Sends the current levels (all of them, as one BookDelta with
  // sequence = the snapshot's) to the handler, then every later delta of
  // the symbol, in sequence order, with no gap. Unknown market: error.
  base::Result<uint64_t> subscribeBook(const std::string& symbol, BookHandler handler);
  // Every later trade of the symbol; empty symbol: of every market.
  base::Result<uint64_t> subscribeTrades(const std::string& symbol, TradeHandler handler);
  // Once it returns the handler is never called again (also when called
  // from inside a handler). Unknown ids are ignored.
  void unsubscribe(uint64_t subscriptionId);

 private:
  class Dispatcher;

  bool heldHere() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // The lock is held for about a microsecond: a waiter that sleeps costs
  // the holder a wake-up call, more than the wait. With more than one CPU
  // it spins a little first.
  void lock();

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex mutex_;
  int spins_ = 0;
  // The thread holding mutex_, so that a nested call does not wait for
  // itself. Only the holder stores its own id, so a thread reading its own
  // id here is the holder.
  std::atomic<std::thread::id> owner_{};
};

template <class F>
auto SharedEngine::call(F&& f) -> std::invoke_result_t<F&, Engine&> {
  if (heldHere()) return f(*engine_);
  lock();
  std::lock_guard unlock(mutex_, std::adopt_lock);
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Destroyed before the lock is given up, also when f throws.
  struct Release {
    std::atomic<std::thread::id>& owner;
    ~Release() { owner.store(std::thread::id(), std::memory_order_relaxed); }
  } release{owner_};
  return f(*engine_);
}

}  // namespace node::engine
