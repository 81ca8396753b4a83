#pragma once

#include "client/cli/commands.h"
#include "client/core/manager.h"

namespace client::cli {

// The interactive shell over standard input; everything it prints goes to
// standard output. Returns on quit, exit or the end of the input with the
// status the process ends with: 1 when an over-long line cut the input
// short, 0 otherwise.
int runInteractive(core::ClientManager& manager);

}  // namespace client::cli
