#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "node/engine/types.h"

namespace node::ws {

// The member of an inbound request, or null when it is missing.
const json::Value* member(const json::Object& request, std::string_view key);

// The "order" member of place_order: symbol, side (buy/sell), type
// (limit/market/stop/stop_limit), price and size, and for stops the
// optional "stop_price" and "limit_price". Words are matched without
// regard to letter case; the symbol must be one of the markets.
base::Result<engine::OrderRequest> parseOrder(const json::Value* order, const std::vector<std::string>& markets);

// The "orderID" member of cancel_order: a non-negative JSON integer.
base::Result<uint64_t> parseOrderId(const json::Value* id);

// The "symbols" member of subscribe: an array of texts, at least one.
base::Result<std::vector<std::string>> parseSymbols(const json::Value* symbols);

// One outbound envelope in its compact wire form, ending in a line feed.
// requestId is echoed when given; data and error are left out when empty.
std::string encodeEnvelope(std::string_view type, const json::Value* requestId, json::Record data,
                           std::string_view error);

json::Value orderJson(const engine::OrderInfo& order);
json::Value positionJson(const engine::PositionInfo& position);
json::Value levelsJson(const std::vector<engine::Level>& levels);

// An order-book push: type "orderbook" for a snapshot, "orderbook_update"
// for the levels that changed (size 0: the level is gone).
std::string encodeBookPush(std::string_view type, const std::string& symbol, const std::vector<engine::Level>& bids,
                           const std::vector<engine::Level>& asks, int64_t timestamp);

// The request for the verbose log: compact, with "apiSecret" masked.
std::string logText(const json::Object& request);

// Compares in time that depends on the lengths only, not on where the
// texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace node::ws
