#pragma once

#include <string>

#include "base/error.h"
#include "client/core/manager.h"

namespace client::cli {

// How a program connects each protocol, chosen in its main: each installs
// its client in the manager (the address from the flags, and -v), or gives
// the error the start-up prints after "... connection failed: ".
struct Transports {
  using Connect = base::Status (*)(core::ClientManager& manager, const std::string& address, bool verbose);
  Connect connectWs = nullptr;
  Connect connectGrpc = nullptr;
};

}  // namespace client::cli
