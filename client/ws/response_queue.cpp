/*
 * Passes envelopes from the producer to its consumers under one mutex, with a single spare slot
 * beside the bounded queue. push fills the queue or, when that is full, the slot; both pops go
 * through takeOne, which refills the queue from the slot and tells the producer to go on.
 */
#include "client/ws/response_queue.h"

#include <utility>

namespace client::ws {

bool ResponseQueue::takeOne(WsMessage& out) {
  if (items_.empty()) return false;
  out = std::move(items_.front());
  items_.pop_front();
  // With 100 queued and one held, the pop leaves 99 and the held message goes in last, so arrival
  // order is kept.
  if (held_ && items_.size() < kCapacity) {
    items_.push_back(std::move(*held_));
    held_.reset();
    if (onRoom_) {
      // Copied so that the callback runs without the lock.
      auto onRoom = onRoom_;
      // out is already filled, so whatever other threads do to the queue in this gap cannot change
      // this pop's result.
      mu_.unlock();
      onRoom();
      mu_.lock();
    }
  }
  return true;
}

ResponseQueue::Pop ResponseQueue::popUntil(std::chrono::steady_clock::time_point deadline, WsMessage& out) {
  base::MutexLock lock(mu_);
  for (;;) {
    if (takeOne(out)) return Pop::Message;
    if (closed_) return Pop::Closed;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A message may have come in between the timeout and the relock.
      if (takeOne(out)) return Pop::Message;
      return closed_ ? Pop::Closed : Pop::Timeout;
    }
  }
}

size_t ResponseQueue::size() const {
  base::MutexLock lock(mu_);
  return items_.size();
}

bool ResponseQueue::push(WsMessage message) {
  bool room = true;
  {
    base::MutexLock lock(mu_);
    if (items_.size() < kCapacity) {
      items_.push_back(std::move(message));
    } else {
      // One slot only: another push before the room callback would replace this message.
      held_ = std::move(message);
      room = false;
    }
  }
  // After the unlock, so that the woken consumer does not block on mu_.
  cv_.notify_all();
  return room;
}

void ResponseQueue::close() {
  base::MutexLock lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void ResponseQueue::setRoomCallback(std::function<void()> onRoom) {
  base::MutexLock lock(mu_);
  onRoom_ = std::move(onRoom);
}

ResponseQueue::Pop ResponseQueue::tryPop(WsMessage& out) {
  base::MutexLock lock(mu_);
  if (takeOne(out)) return Pop::Message;
  return closed_ ? Pop::Closed : Pop::Timeout;
}

}  // namespace client::ws
