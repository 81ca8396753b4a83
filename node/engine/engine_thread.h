#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "node/engine/engine.h"

namespace engine {

// Owns one Engine on a thread of its own; every other thread reaches the
// engine through call() or post(). Tasks run in the order they were
// handed over. Subscriber callbacks run on the engine thread: they must
// only enqueue, never block, and may not call call() of another
// EngineThread.
class EngineThread {
 public:
  using BookHandler = std::function<void(const BookDelta&)>;
  using TradeHandler = std::function<void(const Trade&)>;

  explicit EngineThread(std::vector<std::string> markets, EngineOptions options = {});
  // Runs the tasks already handed over, then joins. No call() or post()
  // may start once destruction begins.
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // Runs f(Engine&) on the engine thread and returns its result, blocking
  // the caller. An exception thrown by f is rethrown here. Called on the
  // engine thread itself (from a subscriber), f runs at once.
  template <class F>
  auto call(F&& f) -> std::invoke_result_t<F&, Engine&>;

  // Runs f(Engine&) on the engine thread later; does not wait. Nobody
  // waits for it either, so an exception it throws is dropped.
  void post(std::function<void(Engine&)> f);

  // Sends the current levels (all of them, as one BookDelta with
  // sequence = the snapshot's) to the handler, then every later delta of
  // the symbol, in sequence order, with no gap. Unknown market: error.
  base::Result<uint64_t> subscribeBook(const std::string& symbol, BookHandler handler);
  // Every later trade of the symbol; empty symbol: of every market.
  base::Result<uint64_t> subscribeTrades(const std::string& symbol, TradeHandler handler);
  // Once it returns the handler is never called again (also when called
  // from inside a handler). Unknown ids are ignored.
  void unsubscribe(uint64_t subscriptionId);

  bool onEngineThread() const { return std::this_thread::get_id() == threadId_; }

 private:
  // A task is a plain function pointer and a context, so that call() needs
  // no allocation: its context lives on the caller's stack.
  struct Task {
    void (*run)(void* context, Engine& engine);
    void* context;
  };
  class Dispatcher;

  void enqueue(Task task);
  void loop();
  // Waking a sleeping thread on these virtual machines can cost tens of
  // microseconds, more than the work handed over: both sides poll briefly
  // (yielding the core) before they block.
  static bool pollFor(const std::atomic<bool>& flag, std::chrono::microseconds budget);

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Task> queue_;           // guarded by mutex_
  std::atomic<bool> pending_{false};  // queue_ may be non-empty: polled without the lock
  bool stopping_ = false;             // guarded by mutex_
  bool sleeping_ = false;             // guarded by mutex_
  std::thread::id threadId_;
  std::thread thread_;
};

template <class F>
auto EngineThread::call(F&& f) -> std::invoke_result_t<F&, Engine&> {
  using R = std::invoke_result_t<F&, Engine&>;
  if (onEngineThread()) return f(*engine_);

  // The engine thread sets `done` under the slot's mutex, and the caller
  // takes that mutex before the slot goes away, so the engine thread's last
  // touch of the slot (its unlock) comes before the slot's end.
  struct Slot {
    F* fn = nullptr;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> done{false};
  };
  Slot slot;
  slot.fn = &f;
  enqueue(Task{[](void* context, Engine& engine) {
                 auto* s = static_cast<Slot*>(context);
                 try {
                   if constexpr (std::is_void_v<R>) {
                     (*s->fn)(engine);
                   } else {
                     s->result.emplace((*s->fn)(engine));
                   }
                 } catch (...) {
                   s->error = std::current_exception();
                 }
                 std::lock_guard lock(s->mutex);
                 s->done.store(true, std::memory_order_release);
                 s->cv.notify_one();
               },
               &slot});
  pollFor(slot.done, std::chrono::microseconds(20));
  {
    std::unique_lock lock(slot.mutex);
    slot.cv.wait(lock, [&] { return slot.done.load(std::memory_order_acquire); });
  }
  if (slot.error) std::rethrow_exception(slot.error);
  if constexpr (!std::is_void_v<R>) return std::move(*slot.result);
}

}  // namespace engine
