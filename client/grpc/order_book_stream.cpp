#include "client/grpc/order_book_stream.h"

#include <grpc/support/time.h>

#include <charconv>
#include <string>

#include "base/control_bytes.h"
#include "base/output.h"
#include "client/grpc/grpc_client.h"

namespace client::rpc {
namespace {

void appendCount(std::string& out, int value) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

std::string streamEndText(const grpc::Status& status) {
  return status.ok() ? std::string("EOF") : statusText(status);
}

OrderBookStream::OrderBookStream(std::shared_ptr<doded::DODEDService::Stub> stub, bool verbose)
    : stub_(std::move(stub)), verbose_(verbose) {}

OrderBookStream::~OrderBookStream() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

bool OrderBookStream::next() {
  void* tag = nullptr;
  bool ok = false;
  return queue_.Next(&tag, &ok) && ok;
}

void OrderBookStream::shutdownQueue() {
  queue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue_.Next(&tag, &ok)) {
  }
}

grpc::Status OrderBookStream::finish() {
  grpc::Status status;
  reader_->Finish(&status, this);
  next();
  shutdownQueue();
  return status;
}

grpc::Status OrderBookStream::Open(const doded::StreamOrderBookRequest& request) {
  reader_ = stub_->PrepareAsyncStreamOrderBook(&context_, request, &queue_);
  // The start batch sends the headers, the request and the half-close. It
  // completes once they are on a connected transport, and fails at once
  // when the channel cannot connect (calls do not wait for readiness).
  reader_->StartCall(this);
  if (next()) return grpc::Status::OK;
  const grpc::Status status = finish();
  if (status.ok()) {
    // The node ended the stream cleanly before the request was through:
    // the subscription stands, the reader only reports its end.
    endedEarly_ = status;
  }
  return status;
}

void OrderBookStream::StartReader() {
  thread_ = std::thread([this] { readLoop(); });
}

void OrderBookStream::Cancel() {
  context_.TryCancel();
}

void OrderBookStream::readLoop() {
  grpc::Status status;
  if (endedEarly_) {
    status = *endedEarly_;
  } else {
    doded::OrderBookUpdate update;
    std::string line;
    for (;;) {
      reader_->Read(&update, this);
      if (!next()) break;
      line.assign("OrderBook [");
      base::appendShownText(line, update.symbol());
      line += "]: bids=";
      appendCount(line, update.bid_updates_size());
      line += " asks=";
      appendCount(line, update.ask_updates_size());
      line += '\n';
      base::writeOut(line);
    }
    status = finish();
  }
  if (verbose_) base::writeOut("stream ended: " + streamEndText(status) + "\n");
  finished_.store(true, std::memory_order_release);
}

OrderBookStream::First OrderBookStream::ReadFirst(std::chrono::nanoseconds timeout) {
  First first;
  if (endedEarly_) {
    first.status = *endedEarly_;
  } else {
    reader_->Read(&first.update, this);
    void* tag = nullptr;
    bool ok = false;
    // On the monotonic clock: a change of the wall clock moves no deadline.
    const gpr_timespec deadline =
        gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_nanos(timeout.count(), GPR_TIMESPAN));
    const auto got = queue_.AsyncNext(&tag, &ok, deadline);
    if (got == grpc::CompletionQueue::GOT_EVENT && !ok) {
      first.status = finish();
    } else {
      first.kind = got == grpc::CompletionQueue::GOT_EVENT ? First::Kind::Update : First::Kind::Timeout;
      // Nothing more is read: the call ends here, and a timed-out read
      // completes once it is cancelled.
      context_.TryCancel();
      if (first.kind == First::Kind::Timeout) next();
      (void)finish();
    }
  }
  finished_.store(true, std::memory_order_release);
  return first;
}

}  // namespace client::rpc
