#pragma once

#include <string>
#include <vector>

#include "client/core/manager.h"

namespace cli {

// Runs one command (args[0]) with its arguments. Returns after a success;
// after a refused command line or a failed operation it ends the process
// with status 1 itself, leaving the manager open.
void runCommand(core::ClientManager& manager, const std::vector<std::string>& args);

}  // namespace cli
