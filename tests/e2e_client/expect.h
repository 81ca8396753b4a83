#pragma once

#include <string>

#include "client/cli/flags.h"
#include "tests/support/loopback.h"
#include "tests/support/session.h"

namespace e2e {

// The help command's text and its extra line feed.
inline const std::string kHelp =
    "\nQV DEX Trading Client Commands:\n\n  place_order <symbol> <side> <type> <price> <size>\n    Example: "
    "place_order BTC-USD buy limit 50000 0.1\n\n  cancel_order <order_id>\n    Example: cancel_order 12345\n\n  "
    "get_orderbook <symbol>\n    Example: get_orderbook BTC-USD\n\n  get_positions\n    Show all open positions\n\n  "
    "get_orders\n    Show all open orders\n\n  subscribe <symbol>\n    Subscribe to orderbook updates\n\n  auth "
    "<api_key> <api_secret>\n    Authenticate with credentials (WebSocket only)\n\n  switch <ws|grpc>\n    Switch "
    "active protocol\n\n  ping\n    Test connectivity (gRPC only)\n\n  info\n    Show node info (gRPC only)\n\n  "
    "protocol\n    Show current protocol\n\n  help\n    Show this help message\n\n  quit / exit\n    Exit the "
    "client\n\n";

using testsupport::banner;

inline std::string usageOf(const std::string& program) {
  cli::FlagSet flags;
  cli::Options options;
  cli::defineClientFlags(flags, options);
  return flags.usage(program);
}

using testsupport::closedPort;
using testsupport::SilentListener;

}  // namespace e2e
