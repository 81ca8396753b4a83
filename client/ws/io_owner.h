#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>

#include "base/mutex.h"

namespace client::ws::detail {

// Who runs a connection's I/O: nobody, the I/O thread, or one requesting
// thread. A requester that comes back within the grace after its last
// release finds the I/O free and takes it without waking anyone, so back
// to back requests cost no thread hand-off; the I/O thread takes over
// only once the connection has been left alone that long.
//
//                        ioTake(): free, nobody waiting,
//                        the grace since the last release over
//           +--------+ -------------------------------------> +----------+
//           | Nobody |                                        | IoThread |
//           +--------+ <------------------------------------- +----------+
//            |     ^     ioRelease(): ioKeep() turned false, as
//            |     |     a requester waits or stop() was called
// acquire(): |     |
//   the I/O  |     | release(): the Lease ended; a waiting
//   is free  v     | requester takes over at once
//          +-----------+
//          | Requester |
//          +-----------+
// A requester that finds the I/O held waits in acquire(), interrupting
// the I/O thread first; the I/O thread cannot take it while anyone waits.
class IoOwner {
 public:
  enum class Holder { Nobody, IoThread, Requester };
  // While a requester holds the I/O or requests flow, the I/O thread
  // wakes about once per grace to look whether the grace is over; no
  // release wakes it. An idle connection's pushes are read at most this
  // late.
  static constexpr std::chrono::milliseconds kGrace{2};

  // interrupt makes the I/O thread return from what it waits for on the
  // I/O (an empty job posted to it); it is called without the lock held.
  explicit IoOwner(std::function<void()> interrupt, std::chrono::steady_clock::duration grace = kGrace);
  IoOwner(const IoOwner&) = delete;
  IoOwner& operator=(const IoOwner&) = delete;

  // A requester's hold on the I/O; released when it ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (owner_) owner_->release();
    }

   private:
    friend class IoOwner;
    explicit Lease(IoOwner& owner) : owner_(&owner) {}
    IoOwner* owner_;
  };

  // Blocks until the calling thread holds the I/O. The I/O thread gives it
  // up as soon as it is interrupted; another requester when it releases.
  Lease acquire() VO_EXCLUDES(mu_);

  // The I/O thread's side. ioTake blocks until the I/O is the I/O thread's
  // (free, nobody waiting for it, the grace over); false once stopped.
  // ioKeep, while it holds: false as soon as a requester waits or stop
  // was called. ioRelease hands it to the waiting requester.
  bool ioTake() VO_EXCLUDES(mu_);
  bool ioKeep() VO_EXCLUDES(mu_);
  void ioRelease() VO_EXCLUDES(mu_);

  // The I/O thread's turns end: ioTake and ioKeep give false from now on.
  void stop() VO_EXCLUDES(mu_);

  Holder holder() const VO_EXCLUDES(mu_);

 private:
  void release() VO_EXCLUDES(mu_);

  const std::function<void()> interrupt_;
  const std::chrono::steady_clock::duration grace_;
  mutable base::Mutex mu_;
  std::condition_variable_any cv_;
  Holder holder_ VO_GUARDED_BY(mu_) = Holder::Nobody;
  int waiting_ VO_GUARDED_BY(mu_) = 0;  // requesters blocked in acquire
  bool stopped_ VO_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point releasedAt_ VO_GUARDED_BY(mu_){};
};

}  // namespace client::ws::detail
