#pragma once

#include "client/cli/transports.h"

namespace client::cli {

// The whole program after startSignalTask: flags, start-up of the chosen
// transport, the front end, and the close at the end. Never returns.
[[noreturn]] void runClient(int argc, char** argv, const Transports& transports);

}  // namespace client::cli
