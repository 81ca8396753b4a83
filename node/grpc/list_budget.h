#pragma once

#include <atomic>
#include <cstdint>

namespace node::rpc {

// Orders held in GetOrders answers that gRPC has not finished sending,
// across the node. A client that asks for many lists and never reads
// would otherwise hold every answer in the node's memory. A list is let
// through while the total stays within the limit, and always when nothing
// is held, so one list of any size can go.
class ListBudget {
 public:
  explicit ListBudget(int64_t limit) : limit_(limit) {}

  // False, and nothing taken, when the weight does not fit.
  bool take(int64_t weight) {
    int64_t held = held_.load();
    do {
      if (held > 0 && held + weight > limit_) return false;
    } while (!held_.compare_exchange_weak(held, held + weight));
    return true;
  }
  void give(int64_t weight) { held_ -= weight; }
  int64_t held() const { return held_.load(); }

 private:
  const int64_t limit_;
  std::atomic<int64_t> held_{0};
};

}  // namespace node::rpc
