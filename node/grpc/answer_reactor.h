#pragma once

#include <cstdint>

#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include "node/grpc/answer_budget.h"

namespace node::rpc {

// A unary call whose answer may be large (a list, a book): its bytes count
// against the node's budget until gRPC is done with the call. The handler
// creates it, admit()s the filled answer on one thread, then finishes the
// call; gRPC runs OnDone on one of its threads afterwards.
class AnswerReactor final : public ::grpc::ServerUnaryReactor {
 public:
  explicit AnswerReactor(AnswerBudget& budget) : budget_(budget) {}

  // A filled answer that does not fit is emptied, its memory given back
  // at once (Clear would keep it for reuse until the refusal is sent),
  // and the call refused. At most once, before Finish.
  template <class Answer>
  ::grpc::Status admit(Answer& answer) {
    const int64_t weight = static_cast<int64_t>(answer.ByteSizeLong()) + 1;
    if (!budget_.take(weight)) {
      Answer().Swap(&answer);
      return ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, kAnswersUnsent);
    }
    weight_ = weight;
    return ::grpc::Status::OK;
  }

  void OnDone() override {
    budget_.give(weight_);
    delete this;
  }

 private:
  AnswerBudget& budget_;
  int64_t weight_ = 0;
};

}  // namespace node::rpc
