#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/error.h"

namespace client::ws::detail {

// The outcomes of a connection's writes, which end in the order they were
// made. Only whoever holds the connection's I/O starts, ends and reads
// them, so it needs no lock of its own: the hand-over of the I/O orders
// every access.
class WriteOutcomes {
 public:
  // Numbers the next write (from 1).
  int64_t start() { return ++started_; }
  void end(int64_t seq, base::Status status);
  // Nullopt while the write is under way.
  std::optional<base::Status> of(int64_t seq) const;

 private:
  // Each failure is read by the one requester that wrote it; an old entry
  // nobody came back for is dropped.
  static constexpr size_t kFailuresKept = 16;

  int64_t started_ = 0;
  int64_t ended_ = 0;
  std::deque<std::pair<int64_t, base::Error>> failures_;
};

}  // namespace client::ws::detail
