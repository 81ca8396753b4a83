/*
 * Records ended writes as one highest number plus a short list of failures, so successes store
 * nothing.
 */
#include "client/ws/write_outcomes.h"

namespace client::ws::detail {

void WriteOutcomes::end(int64_t seq, base::Status status) {
  ended_ = seq;
  if (status) return;
  if (failures_.size() >= kFailuresKept) failures_.pop_front();
  failures_.emplace_back(seq, status.error());
}

std::optional<base::Status> WriteOutcomes::of(int64_t seq) const {
  for (const auto& [failed, error] : failures_) {
    if (failed == seq) return base::Status(error);
  }
  // Checked after the failures, since ended_ counts failed writes too: at ended_ 5, write 3
  // without an entry reads as success, 6 as pending.
  if (ended_ >= seq) return base::Status();
  return std::nullopt;
}

}  // namespace client::ws::detail
