#pragma once

#include <string>
#include <vector>

#include "base/flags.h"

namespace cli {

using base::FlagSet;

// The client's own flags.
struct Options {
  std::string protocol;
  std::string wsUrl;
  std::string grpcAddr;
  std::string key;
  std::string secret;
  bool interactive = false;
  bool verbose = false;
  std::vector<std::string> args;  // the command and its arguments
};

void defineClientFlags(FlagSet& flags, Options& options);

}  // namespace cli
