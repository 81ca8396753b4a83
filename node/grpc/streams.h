#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "node/engine/shared_engine.h"
#include "node/grpc/answer_budget.h"
#include "node/limits.h"

namespace node::rpc {

// An open stream as the registry sees it.
class StreamBase {
 public:
  virtual ~StreamBase() = default;
  // Any thread, any number of times: the first status given is the one
  // the stream ends with.
  virtual void end(::grpc::Status status) = 0;
};

// The open streams, so that stopping the server can end them. add() and
// remove() from any thread (a stream adds itself as it opens and removes
// itself in OnDone); endAll() from the thread that stops the server.
class StreamRegistry {
 public:
  // False once endAll() ran: the node is shutting down.
  bool add(StreamBase* stream) {
    base::RecursiveMutexLock lock(mutex_);
    if (stopping_) return false;
    streams_.insert(stream);
    return true;
  }

  void remove(StreamBase* stream) {
    base::RecursiveMutexLock lock(mutex_);
    streams_.erase(stream);
  }

  // Holding the lock keeps every listed stream alive (its OnDone waits for
  // it); recursive, should gRPC run an OnDone inline.
  void endAll() {
    base::RecursiveMutexLock lock(mutex_);
    stopping_ = true;
    std::vector<StreamBase*> open(streams_.begin(), streams_.end());
    for (StreamBase* stream : open) stream->end(::grpc::Status::OK);
  }

 private:
  base::RecursiveMutex mutex_;
  bool stopping_ VO_GUARDED_BY(mutex_) = false;
  std::unordered_set<StreamBase*> streams_ VO_GUARDED_BY(mutex_);
};

// A stream fed by an engine subscription. At most one write is
// outstanding, the rest wait in a bounded queue. The stream itself and
// every message not yet written count against the node's answer budget:
// the first message (an order book's snapshot) and any that would queue
// behind another must fit, one to a stream that keeps up always goes.
// Deletes itself when gRPC is done with it.
//
// Threads:
// - the constructor, refusal() and attach(): the gRPC thread running the
//   method handler, before it hands the stream to gRPC;
// - offer(): the subscription's handler, on whatever thread changed the
//   engine and with the engine held: it only queues (starting a write
//   when none is outstanding), never waits and never calls the engine;
// - end(): any thread;
// - OnWriteDone, OnCancel, OnDone: gRPC's threads, with the engine not
//   held; only OnDone calls the engine (unsubscribe).
// mutex_ guards the queue and the state beside it and is never held while
// calling into gRPC or the engine. One thread at a time makes the calls
// into gRPC (StartWrite, Finish): whoever changes the state and finds
// nobody making them, and it takes up what others queued meanwhile before
// it lets go. Finish is the last it touches of the stream: OnDone may
// delete it right after. gRPC runs no reaction of a write stream inline in
// StartWrite or Finish, so neither can come back to this stream's lock or
// to the engine.
template <class Message>
class EngineStream final : public ::grpc::ServerWriteReactor<Message>, public StreamBase {
 public:
  EngineStream(engine::SharedEngine& engine, StreamRegistry& registry, AnswerBudget& budget, const NodeLimits& limits)
      : engine_(engine), registry_(registry), budget_(budget), limit_(limits.streamQueueLimit) {
    // The client learns that the stream is open before the first update.
    this->StartSendInitialMetadata();
    if (!registry_.add(this)) {
      refusal_ = ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "node shutting down");
    } else if (budget_.take(limits.grpcStreamWeight)) {
      held_ = limits.grpcStreamWeight;
      return;
    } else {
      refusal_ = ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, kAnswersUnsent);
    }
    end(refusal_);
  }

  // OK unless the stream was ended as it opened; it then needs no
  // subscription.
  const ::grpc::Status& refusal() const { return refusal_; }

  // Before the reactor is handed back to gRPC, so OnDone cannot run first.
  void attach(uint64_t subscription) { subscription_.store(subscription); }

  void offer(Message message) VO_EXCLUDES(mutex_) {
    const int64_t weight = static_cast<int64_t>(message.ByteSizeLong());
    {
      base::MutexLock lock(mutex_);
      if (finishing_) return;
      if (::grpc::Status refused = admit(weight); !refused.ok()) {
        finish(std::move(refused));
      } else {
        queue_.push_back({std::move(message), weight});
        advance();
      }
      if (!claim()) return;
    }
    issue();
  }

  void end(::grpc::Status status) VO_EXCLUDES(mutex_) override {
    {
      base::MutexLock lock(mutex_);
      if (finishing_) return;
      finish(std::move(status));
      if (!claim()) return;
    }
    issue();
  }

  void OnWriteDone(bool ok) VO_EXCLUDES(mutex_) override {
    {
      base::MutexLock lock(mutex_);
      writing_ = false;
      release(currentWeight_);
      currentWeight_ = 0;
      if (finishing_) return;
      if (!ok) {
        finish(::grpc::Status(::grpc::StatusCode::CANCELLED, "stream broken"));
      } else {
        advance();
      }
      if (!claim()) return;
    }
    issue();
  }

  void OnCancel() override { end(::grpc::Status::CANCELLED); }

  void OnDone() VO_EXCLUDES(mutex_) override {
    uint64_t subscription = subscription_.exchange(0);
    if (subscription != 0) engine_.unsubscribe(subscription);
    registry_.remove(this);
    {
      base::MutexLock lock(mutex_);
      budget_.give(held_);
    }
    delete this;
  }

 private:
  struct Queued {
    Message message;
    int64_t weight;
  };

  // The next call into gRPC of the thread making them.
  enum class Next { kNothing, kWrite, kFinish };

  // OK when a message of `weight` may queue, its weight then taken from
  // the budget; else why the stream ends.
  ::grpc::Status admit(int64_t weight) VO_REQUIRES(mutex_) {
    if (writing_ && queue_.size() >= limit_) {
      return ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "stream reader too slow");
    }
    if (!first_ && !writing_) {
      budget_.force(weight);
    } else if (!budget_.take(weight, held_)) {
      return ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, kAnswersUnsent);
    }
    first_ = false;
    held_ += weight;
    return ::grpc::Status::OK;
  }

  void release(int64_t weight) VO_REQUIRES(mutex_) {
    budget_.give(weight);
    held_ -= weight;
  }

  // With no write outstanding, the next queued message becomes the one
  // to write. So a message queues only behind a write.
  void advance() VO_REQUIRES(mutex_) {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    unstarted_ = true;
    current_ = std::move(queue_.front().message);
    currentWeight_ = queue_.front().weight;
    queue_.pop_front();
  }

  // Drops what was not handed to gRPC yet; Finish follows any write
  // outstanding (gRPC allows that).
  void finish(::grpc::Status status) VO_REQUIRES(mutex_) {
    finishing_ = true;
    status_ = std::move(status);
    for (const Queued& queued : queue_) release(queued.weight);
    queue_.clear();
    if (unstarted_) {
      unstarted_ = false;
      writing_ = false;
      release(currentWeight_);
      currentWeight_ = 0;
    }
  }

  // True when the calling thread is now the one making the calls into
  // gRPC (it then runs issue() once it lets go of mutex_).
  bool claim() VO_REQUIRES(mutex_) {
    if (issuing_) return false;
    issuing_ = true;
    return true;
  }

  // What the thread making the calls does next; with kNothing it stops
  // making them. After kFinish nobody makes any: issuing_ stays.
  Next next(::grpc::Status& status) VO_REQUIRES(mutex_) {
    if (finishing_) {
      status = std::move(status_);
      return Next::kFinish;
    }
    if (unstarted_) {
      unstarted_ = false;
      return Next::kWrite;
    }
    issuing_ = false;
    return Next::kNothing;
  }

  // By the thread that claim()ed, without mutex_: makes the calls the
  // state asks for until there are none. Its caller returns at once:
  // after Finish the stream may be gone.
  void issue() VO_EXCLUDES(mutex_) {
    for (;;) {
      ::grpc::Status status;
      Next step;
      const Message* message = nullptr;
      {
        base::MutexLock lock(mutex_);
        step = next(status);
        message = &current_;
      }
      switch (step) {
        case Next::kNothing:
          return;
        case Next::kFinish:
          this->Finish(std::move(status));
          return;
        case Next::kWrite:
          // current_ stays as it is until OnWriteDone.
          this->StartWrite(message);
          break;
      }
    }
  }

  engine::SharedEngine& engine_;
  StreamRegistry& registry_;
  AnswerBudget& budget_;
  const size_t limit_;
  std::atomic<uint64_t> subscription_{0};
  base::Mutex mutex_;
  bool writing_ VO_GUARDED_BY(mutex_) = false;    // current_ is gRPC's, or about to be
  bool unstarted_ VO_GUARDED_BY(mutex_) = false;  // current_ still needs its StartWrite
  bool issuing_ VO_GUARDED_BY(mutex_) = false;    // a thread is calling into gRPC
  bool finishing_ VO_GUARDED_BY(mutex_) = false;  // ended: status_ goes out, nothing more is written
  bool first_ VO_GUARDED_BY(mutex_) = true;       // nothing offered yet
  int64_t held_ VO_GUARDED_BY(mutex_) = 0;        // of the budget
  Message current_ VO_GUARDED_BY(mutex_);         // the message being written
  int64_t currentWeight_ VO_GUARDED_BY(mutex_) = 0;
  std::deque<Queued> queue_ VO_GUARDED_BY(mutex_);  // behind current_, at most limit_
  ::grpc::Status status_ VO_GUARDED_BY(mutex_);     // the end, once finishing_
  ::grpc::Status refusal_;                          // set by the constructor only
};

}  // namespace node::rpc
