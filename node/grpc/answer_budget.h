#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace node::rpc {

// Why a call or a stream that does not fit the budget is refused.
inline const std::string kAnswersUnsent =
    "the node holds too many answers that their clients have not read; read them or ask again later";

// Bytes held in answers and stream messages that gRPC has not finished
// sending, across the node. A client that asks for much and never reads
// would otherwise hold every answer in the node's memory. A weight is let
// through while the total stays within the limit, and always when nothing
// is held, so one answer of any size can go.
class AnswerBudget {
 public:
  explicit AnswerBudget(int64_t limit) : limit_(limit) {}

  // False, and nothing taken, when the weight does not fit. `own` is what
  // the taker holds already: alone with it, the weight goes.
  bool take(int64_t weight, int64_t own = 0) {
    int64_t held = held_.load();
    do {
      if (held > own && held + weight > limit_) return false;
    } while (!held_.compare_exchange_weak(held, held + weight));
    return true;
  }
  // Taken whatever is held: for what the node must hold anyway.
  void force(int64_t weight) { held_ += weight; }
  void give(int64_t weight) { held_ -= weight; }
  int64_t held() const { return held_.load(); }

 private:
  const int64_t limit_;
  std::atomic<int64_t> held_{0};
};

}  // namespace node::rpc
