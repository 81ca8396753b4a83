/*
 * Gives the trading records their JSON form: toJson builds a value, and indentedJson writes an
 * order response straight to text. The two forms of the response are written separately, so a
 * change to its keys, their order or the rule for an empty error has to be made in both.
 */
#include "client/core/records.h"

#include "json/json.h"

namespace client::core {
namespace {

// An absent list becomes null and an empty one becomes []. The overload of toJson for T, declared
// in the header, converts each item in order.
template <class T>
json::Value listToJson(const List<T>& list) {
  if (!list) return json::Value();
  json::Array array;
  array.reserve(list->size());
  for (const T& item : *list) array.push_back(toJson(item));
  return json::Value(std::move(array));
}

}  // namespace

json::Value toJson(const Order& order) {
  return json::Record{{"symbol", order.symbol},
                      {"side", order.side},
                      {"type", order.type},
                      {"price", order.price},
                      {"size", order.size}};
}

json::Value toJson(const Position& position) {
  return json::Record{{"symbol", position.symbol},
                      {"size", position.size},
                      {"entry_price", position.entryPrice},
                      {"mark_price", position.markPrice},
                      {"pnl", position.pnl}};
}

json::Value toJson(const OrderResponse& response) {
  json::Record record{{"order_id", response.orderId}, {"status", response.status}, {"message", response.message}};
  if (!response.error.empty()) record.emplace_back("error", response.error);
  return record;
}

std::string indentedJson(const OrderResponse& response) {
  std::string out;
  // The texts' own bytes, the fixed ones, the id and a few escapes.
  out.reserve(96 + response.status.size() + response.message.size() + response.error.size());
  out += "{\n  \"order_id\": ";
  json::appendUnsigned(out, response.orderId);
  out += ",\n  \"status\": ";
  json::appendString(out, response.status);
  out += ",\n  \"message\": ";
  json::appendString(out, response.message);
  // Each further field brings its own leading comma, so leaving out the error leaves no comma
  // before the closing brace.
  if (!response.error.empty()) {
    out += ",\n  \"error\": ";
    json::appendString(out, response.error);
  }
  out += "\n}";
  return out;
}

json::Value toJson(const List<Order>& orders) {
  return listToJson(orders);
}
json::Value toJson(const List<Position>& positions) {
  return listToJson(positions);
}

}  // namespace client::core
