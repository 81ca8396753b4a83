#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/engine/engine.h"
#include "node/engine/types.h"

namespace node {

// A seed file holds the resting orders a node starts from, one a line:
//   USER SYMBOL SIDE PRICE SIZE
// as GTC limit orders placed in file order (a user exists from its first
// order; an order that crosses an earlier one trades with it). Words are
// separated by blanks; empty lines and lines starting with '#' are
// skipped; the side is buy or sell in any letter case.
struct SeedOrder {
  int line = 0;  // 1-based, for messages
  engine::OrderRequest order;
};
// A line that does not parse fails with "line N: reason".
base::Result<std::vector<SeedOrder>> parseSeed(std::string_view text);

// Reads and places a seed file; the first line the engine refuses, or
// one that does not parse, fails with "FILE:LINE: reason".
base::Status placeSeed(const std::string& path, engine::Engine& engine);

}  // namespace node
