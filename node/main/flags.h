#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace node {

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

struct NodeOptions {
  HostPort wsAddr{"127.0.0.1", 8081};
  HostPort grpcAddr{"127.0.0.1", 9090};
  std::vector<std::string> markets{"BTC-USD", "ETH-USD", "SOL-USD"};
  std::string key;
  std::string secret;
  std::string seed;  // a file of resting orders to start from; empty: none
  bool verbose = false;
  bool help = false;
};

// Read when -secret (or -key) is not given, so the secret need not show
// in the process list.
inline constexpr const char* kSecretVariable = "VO_ROZIRO_NODE_SECRET";
inline constexpr const char* kKeyVariable = "VO_ROZIRO_NODE_KEY";

// HOST:PORT, [IPv6]:PORT; an empty host means loopback.
base::Result<HostPort> parseHostPort(const std::string& text);

// Comma-separated symbols; blanks around them dropped, duplicates once.
base::Result<std::vector<std::string>> parseMarkets(const std::string& text);

// One or two dashes; a value after '=' or as the next argument; -v and -h
// take no value ("-v=false" is allowed). The environment fills in the
// key and secret when the flags leave them out.
base::Result<NodeOptions> parseNodeFlags(const std::vector<std::string>& args, const char* envKey,
                                         const char* envSecret);

std::string nodeUsage();

}  // namespace node
