#include "client/ws/io_owner.h"

#include <utility>

namespace client::ws::detail {

IoOwner::IoOwner(std::function<void()> interrupt, std::chrono::steady_clock::duration grace)
    : interrupt_(std::move(interrupt)), grace_(grace) {}

IoOwner::Lease IoOwner::acquire() {
  base::MutexLock lock(mu_);
  if (holder_ != Holder::Nobody || waiting_ > 0) {
    ++waiting_;
    bool interrupted = false;
    while (holder_ != Holder::Nobody) {
      // The I/O thread cannot take the I/O again while anyone waits, so
      // one interruption is enough.
      if (holder_ == Holder::IoThread && !interrupted) {
        interrupted = true;
        lock.unlock();
        interrupt_();
        lock.lock();
        continue;
      }
      cv_.wait(lock);
    }
    --waiting_;
  }
  holder_ = Holder::Requester;
  return Lease(*this);
}

void IoOwner::release() {
  base::MutexLock lock(mu_);
  holder_ = Holder::Nobody;
  releasedAt_ = std::chrono::steady_clock::now();
  // The I/O thread needs no wake: it looks again when the grace it sleeps
  // out ends, and a release only moves the end of the grace later.
  const bool wake = waiting_ > 0;
  lock.unlock();
  if (wake) cv_.notify_all();
}

bool IoOwner::ioTake() {
  base::MutexLock lock(mu_);
  for (;;) {
    if (stopped_) return false;
    if (holder_ == Holder::Nobody && waiting_ == 0) {
      const auto due = releasedAt_ + grace_;
      if (std::chrono::steady_clock::now() >= due) {
        holder_ = Holder::IoThread;
        return true;
      }
      cv_.wait_until(lock, due);
      continue;
    }
    // Held or wanted by a requester: the grace cannot end before a grace
    // from now. A wait for the release instead would wake this thread at
    // every release while requests flow.
    cv_.wait_until(lock, std::chrono::steady_clock::now() + grace_);
  }
}

bool IoOwner::ioKeep() {
  base::MutexLock lock(mu_);
  return waiting_ == 0 && !stopped_;
}

void IoOwner::ioRelease() {
  base::MutexLock lock(mu_);
  holder_ = Holder::Nobody;
  const bool wake = waiting_ > 0;
  lock.unlock();
  if (wake) cv_.notify_all();
}

void IoOwner::stop() {
  base::MutexLock lock(mu_);
  stopped_ = true;
  const bool running = holder_ == Holder::IoThread;
  lock.unlock();
  cv_.notify_all();
  if (running) interrupt_();
}

IoOwner::Holder IoOwner::holder() const {
  base::MutexLock lock(mu_);
  return holder_;
}

}  // namespace client::ws::detail
