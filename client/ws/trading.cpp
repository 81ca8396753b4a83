/*
 * Turns trading calls into WebSocket requests and their answers into core types. Every call but
 * Subscribe gives request() an action name, a time limit and the same body in two forms, one
 * written straight out as text and one built as a JSON tree. The answer is then checked for errors
 * before its data is read. Subscribe goes through send() and reads no answer.
 */
#include <optional>
#include <utility>

#include "base/control_bytes.h"
#include "client/ws/lookup.h"
#include "client/ws/ws_client.h"
#include "json/json.h"

namespace client::ws {
namespace {

// All that the client reads of a placed order's answer data.
constexpr std::string_view kOrderId = "order_id";

// An answer without data reads as an empty object, so callers need no null check. The result is a
// reference that may point into the answer, which must stay alive while it is used.
const json::Object& dataOf(const WsMessage& answer) {
  static const json::Object empty;
  return answer.data ? *answer.data : empty;
}

// The array under key, or null when it is missing or of another kind.
const json::Array* arrayOf(const WsMessage& answer, std::string_view key) {
  const json::Object& data = dataOf(answer);
  const auto it = data.find(key);
  return it == data.end() ? nullptr : it->second.asArray();
}

// The list stays unset, rather than empty, until the first object is found: a null array, an empty
// one and one without objects all give an unset list. Elements of other kinds are skipped, so
// [{...}, 5, {...}] decodes to two entries.
template <class T, class Decode>
core::List<T> decodeList(const json::Array* array, Decode decode) {
  core::List<T> list;
  if (!array) return list;
  for (const json::Value& element : *array) {
    const json::Object* object = element.asObject();
    if (!object) continue;
    if (!list) list.emplace();
    list->push_back(decode(*object));
  }
  return list;
}

// The record form of core::toJson, written straight out.
base::Status writeOrder(std::string& out, const core::Order& order) {
  out += "{\"symbol\":";
  json::appendString(out, order.symbol);
  out += ",\"side\":";
  json::appendString(out, order.side);
  out += ",\"type\":";
  json::appendString(out, order.type);
  out += ",\"price\":";
  // A failure here or at the size leaves half a record in out, so the text must not be used once
  // the status is an error.
  if (auto status = json::appendDouble(out, order.price); !status) return status;
  out += ",\"size\":";
  if (auto status = json::appendDouble(out, order.size); !status) return status;
  out += '}';
  return {};
}

// With noTree, the two forms of an empty body, for requests that carry no data.
base::Status noData(detail::RequestWire&) {
  return {};
}

json::Object noTree() {
  return {};
}

}  // namespace

base::Result<core::OrderResponse> WsClient::PlaceOrder(const core::CallContext&, const core::Order& order) {
  auto answer = request(
      "place_order",
      [&order](detail::RequestWire& wire) {
        // Key and record must stay the same as in the tree form below.
        wire.key("order");
        return writeOrder(wire.out(), order);
      },
      [&order] {
        json::Object members;
        members.emplace("order", core::toJson(order));  // not an initializer list, which would copy the record
        return members;
      },
      kAnswerTimeout, kOrderId);
  // First a failure of the request itself, then an error carried by an answer that did arrive. The
  // order matters, as the answer can be read only once the first check has passed; the calls below
  // do the same.
  if (!answer) return answer.error();
  if (!answer->error.empty()) return base::makeError("place order failed: " + base::shownText(answer->error));
  core::OrderResponse response;
  // Both texts are fixed here, not taken from the answer.
  response.status = "submitted";
  response.message = "Order placed successfully";
  const json::Object& data = dataOf(*answer);
  // An id that is missing or not a number leaves orderId as constructed, and the call still
  // succeeds.
  if (const auto it = data.find(kOrderId); it != data.end()) {
    if (const double* id = it->second.asDouble()) response.orderId = orderIdFromDouble(*id);
  }
  return response;
}

base::Status WsClient::CancelOrder(const core::CallContext&, uint64_t orderId) {
  auto answer = request(
      "cancel_order",
      [orderId](detail::RequestWire& wire) {
        // The key sent is orderID, while the answer to a placed order uses order_id.
        wire.key("orderID");
        json::appendUnsigned(wire.out(), orderId);
        return base::Status{};
      },
      [orderId] {
        return json::Object{{"orderID", orderId}};
      },
      kAnswerTimeout);
  if (!answer) return answer.error();
  if (!answer->error.empty()) return base::makeError("cancel order failed: " + base::shownText(answer->error));
  return {};
}

base::Result<core::List<core::Order>> WsClient::GetOrders(const core::CallContext&) {
  auto answer = request("get_orders", noData, noTree, kAnswerTimeout);
  if (!answer) return answer.error();
  if (!answer->error.empty()) return base::makeError("get orders failed: " + base::shownText(answer->error));
  // A missing "orders" gives an unset list, not an error.
  return decodeList<core::Order>(arrayOf(*answer, "orders"), [](const json::Object& element) {
    return core::Order{getString(element, "symbol"), getString(element, "side"), getString(element, "type"),
                       getFloat(element, "price"), getFloat(element, "size")};
  });
}

base::Result<core::List<core::Position>> WsClient::GetPositions(const core::CallContext&) {
  auto answer = request("get_positions", noData, noTree, kAnswerTimeout);
  if (!answer) return answer.error();
  if (!answer->error.empty()) return base::makeError("get positions failed: " + base::shownText(answer->error));
  return decodeList<core::Position>(arrayOf(*answer, "positions"), [](const json::Object& element) {
    // Filled by position: the last four are all numbers, so a swapped pair would compile and go
    // unnoticed.
    return core::Position{getString(element, "symbol"), getFloat(element, "size"), getFloat(element, "entry_price"),
                          getFloat(element, "mark_price"), getFloat(element, "pnl")};
  });
}

base::Status WsClient::Subscribe(const core::CallContext&, const std::string& symbol) {
  // The wire takes an array, so the symbol "ABC" goes out as {"symbols":["ABC"]}. The status
  // returned is that of the write alone.
  return send("subscribe", json::Object{{"symbols", json::Array{json::Value(symbol)}}}).written;
}

}  // namespace client::ws
