#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/engine/engine.h"
#include "node/engine/types.h"

namespace node::main {

// A seed file holds the resting orders a node starts from, one a line:
//   USER SYMBOL SIDE PRICE SIZE
// as GTC limit orders placed in file order (a user exists from its first
// order; an order that crosses an earlier one trades with it). Words are
// separated by blanks; empty lines and lines starting with '#' are
// skipped; the side is buy or sell in any letter case. A UTF-8 byte-order
// mark at the start is skipped.
struct SeedOrder {
  int line = 0;  // 1-based, for messages
  engine::OrderRequest order;
};

// Splits seed text into lines as it arrives, so that a file of any size
// is read in bounded memory, and hands each order to the sink as soon as
// its line is complete. A line that does not parse, or one longer than
// maxLine bytes before its line feed, fails with "line N: reason"; so
// does the sink's own failure.
class SeedReader {
 public:
  using Sink = std::function<base::Status(const SeedOrder&)>;
  SeedReader(size_t maxLine, Sink sink) : maxLine_(maxLine), sink_(std::move(sink)) {}

  base::Status feed(std::string_view bytes);
  // The last line, when the text does not end with a line feed.
  base::Status finish();

 private:
  base::Status line(std::string_view text);

  const size_t maxLine_;
  Sink sink_;
  std::string pending_;  // the line begun, not yet ended
  int number_ = 0;
};

// Reads a regular file and places its orders one line at a time; the
// first line the engine refuses, or one that does not parse, fails with
// "FILE: line N: reason". Out of memory it throws std::bad_alloc, which
// the caller reports.
base::Status placeSeed(const std::string& path, size_t maxLine, engine::Engine& engine);

}  // namespace node::main
