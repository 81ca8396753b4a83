#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "node/engine/types.h"

namespace node::log {

// One line of the verbose log, written once the request has its outcome:
//   2026-12-20T11:24:32.575Z ws 127.0.0.1:40312 user=alice place_order
//   BTC-USD BUY LIMIT price=50000 size=0.1 -> order 5 OPEN
// Control characters and bytes outside printable ASCII in the user and
// the request are shown as \xNN, so a peer cannot forge or break lines.
std::string logLine(std::string_view origin, std::string_view user, std::string_view request, std::string_view outcome);
// Writes logLine in one write to standard error.
void writeLogLine(std::string_view origin, std::string_view user, std::string_view request, std::string_view outcome);

// "BTC-USD BUY LIMIT price=50000 size=0.1" (no price for a market order).
std::string orderText(const engine::OrderRequest& order);
// "order 5 OPEN", or "refused: <reason>" when the engine rejected it.
std::string placeOutcome(const engine::PlaceResult& result);

// The time as 2026-12-20T11:24:32.575Z, from ns since the Unix epoch.
std::string utcText(int64_t nanos);

}  // namespace node::log
