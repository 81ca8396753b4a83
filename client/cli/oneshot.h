#pragma once

#include <string>
#include <vector>

#include "client/core/manager.h"

namespace client::cli {

// Runs one command (args[0]) with its arguments and gives the status the
// process ends with: 0 after a success, 1 after a refused command line or
// a failed operation.
int runCommand(core::ClientManager& manager, const std::vector<std::string>& args);

}  // namespace client::cli
