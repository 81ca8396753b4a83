#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The orders every end-to-end benchmark sends, the same sequence in each
// tool: half of them rest and the other half take them, at prices a few
// ticks around 50000.
struct MixOrder {
  bool buy = true;
  double price = 0;
  double size = 0;
};

MixOrder mixOrder(uint64_t index);

inline constexpr const char* kMixSymbol = "BTC-USD";

// "place_order BTC-USD buy limit 49997 0.2\n", as typed into the shell.
std::string shellLine(uint64_t index);

// The WebSocket request the client writes for the same order, byte for
// byte: {"order":{...},"request_id":"req-N","type":"place_order"}\n.
std::string wsPlaceOrder(uint64_t index, uint64_t requestNumber);

// Shortest round-trip decimal form, as the client prints numbers.
std::string shortest(double value);

}  // namespace bench
