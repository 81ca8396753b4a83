#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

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
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    streams_.insert(stream);
    return true;
  }

  void remove(StreamBase* stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(stream);
  }

  // Holding the lock keeps every listed stream alive (its OnDone waits for
  // it); recursive, should gRPC run an OnDone inline.
  void endAll() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::vector<StreamBase*> open(streams_.begin(), streams_.end());
    for (StreamBase* stream : open) stream->end(::grpc::Status::OK);
  }

 private:
  std::recursive_mutex mutex_;
  bool stopping_ = false;
  std::unordered_set<StreamBase*> streams_;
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
// into gRPC (StartWrite, Finish): whoever finds nobody making them, and
// it takes up what others queued meanwhile before it lets go. Finish is
// the last it touches of the stream: OnDone may delete it right after.
// gRPC runs no reaction of a write stream inline in StartWrite or Finish,
// so neither can come back to this stream's lock or to the engine.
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

  void offer(Message message) {
    const int64_t weight = static_cast<int64_t>(message.ByteSizeLong());
    std::unique_lock lock(mutex_);
    if (finishing_) return;
    if (writing_ && queue_.size() >= limit_) {
      return finish(lock, ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "stream reader too slow"));
    }
    if (!first_ && !writing_) {
      budget_.force(weight);
    } else if (!budget_.take(weight, held_)) {
      return finish(lock, ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, kAnswersUnsent));
    }
    first_ = false;
    held_ += weight;
    queue_.push_back({std::move(message), weight});
    advance();
    issue(lock);
  }

  void end(::grpc::Status status) override {
    std::unique_lock lock(mutex_);
    if (finishing_) return;
    finish(lock, std::move(status));
  }

  void OnWriteDone(bool ok) override {
    std::unique_lock lock(mutex_);
    writing_ = false;
    release(currentWeight_);
    currentWeight_ = 0;
    if (finishing_) return;
    if (!ok) return finish(lock, ::grpc::Status(::grpc::StatusCode::CANCELLED, "stream broken"));
    advance();
    issue(lock);
  }

  void OnCancel() override { end(::grpc::Status::CANCELLED); }

  void OnDone() override {
    uint64_t subscription = subscription_.exchange(0);
    if (subscription != 0) engine_.unsubscribe(subscription);
    registry_.remove(this);
    {
      std::lock_guard lock(mutex_);
      budget_.give(held_);
    }
    delete this;
  }

 private:
  struct Queued {
    Message message;
    int64_t weight;
  };

  // The rest below with mutex_ held.

  void release(int64_t weight) {
    budget_.give(weight);
    held_ -= weight;
  }

  // With no write outstanding, the next queued message becomes the one
  // to write. So a message queues only behind a write.
  void advance() {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    unstarted_ = true;
    current_ = std::move(queue_.front().message);
    currentWeight_ = queue_.front().weight;
    queue_.pop_front();
  }

  // Drops what was not handed to gRPC yet; Finish follows any write
  // outstanding (gRPC allows that).
  void finish(std::unique_lock<std::mutex>& lock, ::grpc::Status status) {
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
    issue(lock);
  }

  // Makes the calls into gRPC that the state asks for, unless another
  // thread is making them. Its caller returns at once: after Finish the
  // stream may be gone (the lock is then released).
  void issue(std::unique_lock<std::mutex>& lock) {
    if (issuing_) return;
    issuing_ = true;
    for (;;) {
      if (finishing_) {
        ::grpc::Status status = std::move(status_);
        lock.unlock();
        this->Finish(std::move(status));
        return;  // issuing_ stays: there is nothing more to call
      }
      if (!unstarted_) break;
      unstarted_ = false;
      lock.unlock();
      this->StartWrite(&current_);
      lock.lock();
    }
    issuing_ = false;
  }

  engine::SharedEngine& engine_;
  StreamRegistry& registry_;
  AnswerBudget& budget_;
  const size_t limit_;
  std::atomic<uint64_t> subscription_{0};
  std::mutex mutex_;
  // All guarded by mutex_.
  bool writing_ = false;       // current_ is gRPC's, or about to be
  bool unstarted_ = false;     // current_ still needs its StartWrite
  bool issuing_ = false;       // a thread is calling into gRPC
  bool finishing_ = false;     // ended: status_ goes out, nothing more is written
  bool first_ = true;          // nothing offered yet
  int64_t held_ = 0;           // of the budget
  Message current_;            // the message being written
  int64_t currentWeight_ = 0;  //
  std::deque<Queued> queue_;   // behind current_, at most limit_
  ::grpc::Status status_;      // the end, once finishing_
  ::grpc::Status refusal_;     // set by the constructor only
};

}  // namespace node::rpc
