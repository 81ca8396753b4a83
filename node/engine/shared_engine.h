#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "node/engine/engine.h"
#include "node/engine/engine_lock.h"

namespace node::engine {

// One Engine shared by the threads that serve requests: each caller runs
// the engine itself, on its own thread, under one lock, so one operation
// runs at a time and no request waits for a hand-off to another thread.
// Subscriber handlers run under that lock on the thread that made the
// change, in the order the engine made its events: they must only
// enqueue, never block, and may call back into this SharedEngine to read
// or to (un)subscribe (the call then runs at once), never to place or
// cancel: the operation under way still owns the book's changed levels
// and the stops it set off.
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

  // Holds the lock for its scope and marks this thread as its holder.
  class VO_SCOPED_CAPABILITY Holding {
   public:
    explicit Holding(SharedEngine& shared) VO_ACQUIRE(shared.lock_) : shared_(shared) {
      shared_.lock_.lock();
      shared_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~Holding() VO_RELEASE() {
      shared_.owner_.store(std::thread::id(), std::memory_order_relaxed);
      shared_.lock_.unlock();
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    SharedEngine& shared_;
  };

  bool heldHere() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // call() that also hands f the dispatcher, both under the lock.
  template <class F>
  auto callWithDispatcher(F&& f) -> std::invoke_result_t<F&, Engine&, Dispatcher&>;

  EngineLock lock_;
  Engine engine_ VO_GUARDED_BY(lock_);
  std::unique_ptr<Dispatcher> dispatcher_ VO_PT_GUARDED_BY(lock_);
  // The thread holding lock_, so that a nested call does not wait for
  // itself. Only the holder stores its own id, so a thread reading its own
  // id here is the holder.
  std::atomic<std::thread::id> owner_{};
};

template <class F>
auto SharedEngine::callWithDispatcher(F&& f) -> std::invoke_result_t<F&, Engine&, Dispatcher&> {
  if (heldHere()) {
    lock_.assertHeld();
    return f(engine_, *dispatcher_);
  }
  Holding holding(*this);
  return f(engine_, *dispatcher_);
}

template <class F>
auto SharedEngine::call(F&& f) -> std::invoke_result_t<F&, Engine&> {
  return callWithDispatcher(
      [&f](Engine& engine, Dispatcher&) -> std::invoke_result_t<F&, Engine&> { return f(engine); });
}

}  // namespace node::engine
