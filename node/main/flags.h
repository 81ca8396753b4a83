#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/flags.h"

namespace node::main {

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// Filled by the flags, defaults included.
struct NodeOptions {
  HostPort wsAddr;
  HostPort grpcAddr;
  std::vector<std::string> markets;
  std::string key;
  std::string secret;
  std::string seed;  // a file of resting orders to start from; empty: none
  bool verbose = false;
  bool help = false;
  // Where -secret's value stands in the arguments, to mask it there.
  std::vector<base::FlagSet::ValueSpot> secretSpots;
};

// Read when -secret (or -key) is not given, so the secret need not show
// in the process list.
inline constexpr const char* kSecretVariable = "VO_ROZIRO_NODE_SECRET";
inline constexpr const char* kKeyVariable = "VO_ROZIRO_NODE_KEY";

// HOST:PORT, [IPv6]:PORT; an empty host means loopback.
base::Result<HostPort> parseHostPort(const std::string& text);

// Comma-separated symbols; blanks around them dropped, duplicates once.
base::Result<std::vector<std::string>> parseMarkets(const std::string& text);

void defineNodeFlags(base::FlagSet& flags, NodeOptions& options);

// The node takes flags only: an argument after them is refused. The
// environment fills in the key and secret when the flags leave them out.
base::Result<NodeOptions> parseNodeFlags(const std::vector<std::string>& args, const char* envKey,
                                         const char* envSecret);

std::string nodeUsage();

}  // namespace node::main
