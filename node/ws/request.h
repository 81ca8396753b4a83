#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace node::ws {

// One member of a place_order's "order" as sent. Missing and null are
// alike: both are Absent.
struct OrderField {
  enum class Kind { Absent, Text, Number, Other };
  Kind kind = Kind::Absent;
  std::string text;   // a Text
  double number = 0;  // a Number, as a double
};

// The "order" member of place_order, only what the node reads of it.
struct OrderFields {
  enum class Kind { Absent, NotObject, Object };
  Kind kind = Kind::Absent;
  OrderField symbol, side, type, price, size, stopPrice, limitPrice;
};

// The members of an inbound request that the node reads, each as sent
// (null when missing); every other member is left out. Made from the
// message in one pass (decodeRequest) or from its parsed tree
// (requestOf), with the same result: the requests are handled alike
// either way.
struct Request {
  json::Value type;
  json::Value requestId;
  OrderFields order;
  json::Value orderId;  // "orderID"
  json::Value apiKey;
  json::Value apiSecret;
  json::Value symbols;
  std::string shown;  // the request as the verbose log shows it, when asked for
};

// The request of one message, read in one pass without building the
// tree; false when the message does not start with a JSON object (or it
// does not parse), as parseFirst would find. What follows the object is
// ignored. out is overwritten; its short texts keep their storage.
bool decodeRequest(std::string_view text, Request& out);

// Empties the request but for the room of its short texts: once handled,
// so that a large request is not held until the connection's next one.
void clearRequest(Request& request);

// The same request from the message's parsed tree.
Request requestOf(const json::Object& object);

}  // namespace node::ws
