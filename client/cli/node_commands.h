#pragma once

#include "client/cli/shell_output.h"
#include "client/core/manager.h"

namespace cli {

// ping and info need the gRPC client, whichever transport is active.
// The one-shot forms end the process with status 1 on failure; the shell
// forms print every outcome on standard output and return.
void oneShotPing(core::ClientManager& manager);
void oneShotInfo(core::ClientManager& manager);
void shellPing(core::ClientManager& manager, ShellOutput& out);
void shellInfo(core::ClientManager& manager, ShellOutput& out);

}  // namespace cli
