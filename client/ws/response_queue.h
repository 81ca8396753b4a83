#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "base/mutex.h"
#include "json/envelope.h"

namespace client::ws {

using WsMessage = json::Envelope;

// The hand-over from the reader to whoever awaits answers: a FIFO queue of
// decoded envelopes. The reader never blocks on it (it runs on the thread
// that carries the writes too): an envelope read while the queue holds
// kCapacity is held back and the reader stops reading; the pop that makes
// room queues it and calls the room callback so that reading resumes. Closing wakes every
// waiter; envelopes already queued are still given out after the close.
class ResponseQueue {
 public:
  static constexpr size_t kCapacity = 100;
  enum class Pop { Message, Closed, Timeout };

  ResponseQueue() = default;
  ResponseQueue(const ResponseQueue&) = delete;
  ResponseQueue& operator=(const ResponseQueue&) = delete;

  // Takes the next envelope; Closed only when closed AND empty; Timeout at
  // the deadline. An envelope that is waiting wins over a past deadline.
  Pop popUntil(std::chrono::steady_clock::time_point deadline, WsMessage& out);
  // Without waiting: Timeout when nothing is queued yet.
  Pop tryPop(WsMessage& out);

  size_t size() const;

  // Producer side. A push into a full queue holds the message back and
  // returns false: the producer then waits for the room callback, which
  // comes once the held message has been queued, before it pushes again.
  bool push(WsMessage message);
  void close();
  // Called (outside the lock, on the consumer's thread) by the pop that
  // frees room after a push reported the queue full.
  void setRoomCallback(std::function<void()> onRoom);

 private:
  // Lets mu_ go while the room callback runs.
  bool takeOne(WsMessage& out) VO_REQUIRES(mu_);

  mutable base::Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<WsMessage> items_ VO_GUARDED_BY(mu_);
  bool closed_ VO_GUARDED_BY(mu_) = false;
  // Pushed while the queue was full; the reader waits while it is set.
  std::optional<WsMessage> held_ VO_GUARDED_BY(mu_);
  std::function<void()> onRoom_ VO_GUARDED_BY(mu_);
};

}  // namespace client::ws
