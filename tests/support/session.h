#pragma once

#include <string>
#include <vector>

namespace testsupport {

// One line typed into a shell and everything the shell prints in answer,
// up to and including the prompt that follows.
struct Step {
  std::string input;
  std::string output;
};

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

// The line the shell greets with, over protocol.
std::string banner(const std::string& protocol);

// The steps' lines, each ended by a line feed.
std::string inputOf(const std::vector<Step>& steps);

// Empty when out is lead followed by each step's output in turn; otherwise
// names the first step whose output differs, with what it expected and
// what came instead.
std::string firstWrongStep(const std::string& out, const std::string& lead, const std::vector<Step>& steps);

}  // namespace testsupport
