#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/flags.h"

namespace client::cli {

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

// The flag error of a parsed command line, once the credentials from the
// environment are in options: a client flag written after a one-shot
// command (it would be ignored, so the command would run without it), or
// half a credential (it would run as another account).
std::optional<std::string> flagMisuse(const FlagSet& flags, const Options& options);

}  // namespace client::cli
