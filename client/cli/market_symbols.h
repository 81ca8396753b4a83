#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/core/manager.h"

namespace client::cli {

// The market symbols that the node lists in its node information (gRPC
// only). The first call asks the node on a thread of its own and returns at
// once; every call gives what is known so far, nothing until the answer is
// in, and nothing at all without a gRPC client. The node is asked once.
std::function<std::vector<std::string>()> lazyMarketSymbols(core::ClientManager& manager);

}  // namespace client::cli
