#pragma once

#include "client/core/manager.h"

namespace cli {

// The interactive shell over standard input; everything it prints goes to
// standard output. Returns on quit, exit or the end of the input.
void runInteractive(core::ClientManager& manager);

// The help text, as the help command prints it.
extern const char* const kHelpText;

}  // namespace cli
