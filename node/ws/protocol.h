#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "node/engine/types.h"
#include "node/ws/request.h"

namespace node::ws {

// The member of an inbound request, or null when it is missing.
const json::Value* member(const json::Object& request, std::string_view key);

// An order and where its market stands in the list of markets.
struct ParsedOrder {
  engine::OrderRequest request;
  size_t market = 0;
};

// The "order" member of place_order: symbol, side (buy/sell), type
// (limit/market/stop/stop_limit), price and size, and for stops the
// optional "stop_price" and "limit_price". Words are matched without
// regard to letter case; the symbol must be one of the markets. Fills
// out, which may be left part filled on an error.
base::Status parseOrder(const OrderFields& order, const std::vector<std::string>& markets, ParsedOrder& out);

// The "orderID" member of cancel_order: a non-negative JSON integer.
base::Result<uint64_t> parseOrderId(const json::Value* id);

// The "symbols" member of subscribe: an array of texts, at least one.
base::Result<std::vector<std::string>> parseSymbols(const json::Value* symbols);

// One outbound envelope in its compact wire form, ending in a line feed.
// requestId is echoed when given; data and error are left out when empty.
std::string encodeEnvelope(std::string_view type, const json::Value* requestId, json::Record data,
                           std::string_view error);

// One outbound envelope written straight into a text, members in the
// order given, with the bytes encodeEnvelope would give: the data member
// opens with the first member added and is left out when none is.
class EnvelopeWriter {
 public:
  // Starts the envelope in out (which it appends to).
  EnvelopeWriter(std::string& out, std::string_view type, const json::Value& requestId);
  // Keys are written as they stand: they must need no escape.
  void text(std::string_view key, std::string_view value);
  void number(std::string_view key, double value);
  void unsignedNumber(std::string_view key, uint64_t value);
  // Ends the envelope with its line feed, with an error member when error
  // is not empty. A number that was not finite makes it the answer that
  // encodeEnvelope gives then.
  void finish(std::string_view error);

 private:
  void key(std::string_view key);

  std::string& out_;
  const size_t start_;
  const std::string_view type_;
  const json::Value& requestId_;
  bool dataOpen_ = false;
  bool fault_ = false;
};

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
