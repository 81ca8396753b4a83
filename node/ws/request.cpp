/*
 * Turns one inbound message into a Request, by one of two routes that must agree. decodeRequest
 * walks the text once with a Reader, sending "order" to readOrder and the other known members to
 * readMember; requestOf picks the same members out of a tree already parsed. Both classify order
 * fields by the same kinds, with setField shared for values that come as a json::Value. The kind
 * tells which part of a field counts, so it has to be checked before text or number is used. A
 * Request can be used again and again, because decodeRequest clears it first.
 */
#include "node/ws/request.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "json/reader.h"

namespace node::ws {
namespace {

using json::detail::Reader;

// Integers beyond 2^53 may be rounded here, since a double cannot hold each of them.
std::optional<double> numberOf(const json::Value& value) {
  const auto& v = value.storage();
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  return std::nullopt;
}

// Uses value up: a text is swapped out of it, not copied, so the caller must own a value it can
// spare. Text and number are left alone when the kind does not use them.
void setField(OrderField& field, json::Value& value) {
  if (value.isNull()) {
    field.kind = OrderField::Kind::Absent;
  } else if (std::string* text = std::get_if<std::string>(&value.storage())) {
    field.kind = OrderField::Kind::Text;
    field.text.swap(*text);
  } else if (std::optional<double> number = numberOf(value)) {
    field.kind = OrderField::Kind::Number;
    field.number = *number;
  } else {
    field.kind = OrderField::Kind::Other;
  }
}

// The field an order's member fills, or null for one the node ignores.
OrderField* fieldFor(OrderFields& order, std::string_view key) {
  if (key == "symbol") return &order.symbol;
  if (key == "side") return &order.side;
  if (key == "type") return &order.type;
  if (key == "price") return &order.price;
  if (key == "size") return &order.size;
  if (key == "stop_price") return &order.stopPrice;
  if (key == "limit_price") return &order.limitPrice;
  return nullptr;
}

// "order" is not found here; decodeRequest handles it before asking.
json::Value* memberFor(Request& request, std::string_view key) {
  if (key == "type") return &request.type;
  if (key == "request_id") return &request.requestId;
  if (key == "orderID") return &request.orderId;
  if (key == "apiKey") return &request.apiKey;
  if (key == "apiSecret") return &request.apiSecret;
  if (key == "symbols") return &request.symbols;
  return nullptr;
}

// A connection's request is reused: its texts keep their room for the
// next one, unless a large text made that room.
constexpr size_t kKeptRoom = 256;

// Each request is cleared twice, once handled and before the next is read:
// an order clear already is left as it is.
void clearOrder(OrderFields& order) {
  // Only an order read sets fields, and it is then of another kind.
  if (order.kind == OrderFields::Kind::Absent) return;
  order.kind = OrderFields::Kind::Absent;
  // All seven are reset, because the next order sets just the fields it names.
  for (OrderField* field :
       {&order.symbol, &order.side, &order.type, &order.price, &order.size, &order.stopPrice, &order.limitPrice}) {
    field->kind = OrderField::Kind::Absent;
    // clear() would keep the room, so a text grown to 300 bytes is swapped away, while one with
    // room for 40 is kept.
    if (field->text.capacity() > kKeptRoom) {
      std::string().swap(field->text);
    } else {
      field->text.clear();
    }
    field->number = 0;
  }
}

// Texts and numbers, what requests mostly hold, are read on the spot;
// anything else goes through the general reader. As the tree reads it: a
// number written as an integer that fits 64 bits is that integer made a
// double.
bool readNumberAsDouble(Reader& reader, double& out) {
  json::detail::NumberToken n;
  if (!reader.readNumber(n)) return false;
  constexpr uint64_t kInt64Max = std::numeric_limits<int64_t>::max();
  if (n.fitsU64 && !n.negative) {
    // Example: 9223372036854775807 goes through int64_t, 9223372036854775808 stays unsigned.
    out = n.magnitude <= kInt64Max ? static_cast<double>(static_cast<int64_t>(n.magnitude))
                                   : static_cast<double>(n.magnitude);
    return true;
  }
  // Only negative numbers get past the test above. The limit is 2^63, one more than the largest
  // positive value, so the smallest int64_t is still taken as an integer.
  if (n.fitsU64 && n.magnitude <= kInt64Max + 1) {
    // The subtraction wraps in unsigned arithmetic: magnitude 5 becomes 2^64 - 5, which the cast
    // turns into -5. Negating after a cast would overflow for 2^63.
    out = static_cast<double>(static_cast<int64_t>(0 - n.magnitude));
    return true;
  }
  // What is left did not fit 64 bits as an integer token, or is negative with a magnitude above
  // 2^63.
  return reader.toDouble(n, out);
}

// On false the field may already have its new kind with an incomplete value, so the caller has to
// give up the whole request.
bool readField(Reader& reader, OrderField& field, json::Value& scratch, size_t depth) {
  const int c = reader.peek();
  if (c == '"') {
    field.kind = OrderField::Kind::Text;
    return reader.readString(field.text);
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    field.kind = OrderField::Kind::Number;
    return readNumberAsDouble(reader, field.number);
  }
  // scratch is shared by all fields and may still hold what the last one left, even an old text
  // swapped in by setField.
  scratch = json::Value();
  if (!reader.readValue(scratch, depth)) return false;
  setField(field, scratch);
  return true;
}

// Either branch replaces what the member held, so the last of several duplicates stands.
bool readMember(Reader& reader, json::Value& member, size_t depth) {
  if (reader.peek() == '"') return reader.readString(member.storage().emplace<std::string>());
  member = json::Value();
  return reader.readValue(member, depth);
}

// After the order's '{' was taken. A later duplicate member wins, as in
// the tree; depth is that of the order's members' values.
bool readOrder(Reader& reader, OrderFields& order, json::Value& scratch, std::string& keyScratch, size_t depth) {
  // A second "order" replaces the first as a whole: after {"price":1} and then {"size":2}, only
  // size is set.
  clearOrder(order);
  // Set before any field is read: clearOrder passes over an Absent order, so a read that fails
  // halfway would otherwise leave fields behind.
  order.kind = OrderFields::Kind::Object;
  bool more = false;
  if (!reader.objectStart(more)) return false;
  while (more) {
    std::string_view key;
    if (!reader.readKey(key, keyScratch)) return false;
    OrderField* field = fieldFor(order, key);
    if (field == nullptr) {
      if (!reader.skipValue(depth)) return false;
    } else if (!readField(reader, *field, scratch, depth)) {
      return false;
    }
    if (!reader.objectNext(more)) return false;
  }
  return true;
}

// Works on a copy of the member, because setField takes the text out of the value it is given and
// the tree is const.
OrderField fieldOf(const json::Object& object, std::string_view key) {
  OrderField field;
  auto it = object.find(key);
  if (it == object.end()) return field;
  json::Value value = it->second;
  setField(field, value);
  return field;
}

// A missing member becomes a null value, just like one sent as null.
json::Value memberOf(const json::Object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? json::Value() : it->second;
}

}  // namespace

// Members go back to null, which later code reads as missing.
void clearRequest(Request& request) {
  for (json::Value* member :
       {&request.type, &request.requestId, &request.orderId, &request.apiKey, &request.apiSecret, &request.symbols}) {
    if (!member->isNull()) *member = json::Value();
  }
  // An empty string's capacity is what it holds without the heap; anything above that is given
  // back.
  if (request.shown.capacity() > std::string().capacity()) {
    std::string().swap(request.shown);
  } else {
    request.shown.clear();
  }
  clearOrder(request.order);
}

// On false, out may hold the members read before the error.
bool decodeRequest(std::string_view text, Request& out) {
  clearRequest(out);
  Reader reader(text);
  if (reader.peek() != '{') return false;
  reader.take();
  json::Value scratch;
  std::string keyScratch;
  bool more = false;
  if (!reader.objectStart(more)) return false;
  while (more) {
    std::string_view key;
    if (!reader.readKey(key, keyScratch)) return false;
    if (key == "order") {
      if (reader.peek() == '{') {
        reader.take();
        // Depth counts nesting: the request is level 1, its members' values 2 and the order's
        // members' values 3.
        if (!readOrder(reader, out.order, scratch, keyScratch, 3)) return false;
      } else {
        // Drops an earlier "order" object too. Then null leaves the order Absent, while a value
        // such as 5 makes it NotObject, so that the two can be told apart.
        clearOrder(out.order);
        scratch = json::Value();
        if (!reader.readValue(scratch, 2)) return false;
        if (!scratch.isNull()) out.order.kind = OrderFields::Kind::NotObject;
      }
    } else if (json::Value* member = memberFor(out, key)) {
      if (!readMember(reader, *member, 2)) return false;
    } else if (!reader.skipValue(2)) {
      return false;
    }
    if (!reader.objectNext(more)) return false;
  }
  return true;
}

// Leaves shown empty; the caller fills it when the log needs it.
Request requestOf(const json::Object& object) {
  Request request;
  request.type = memberOf(object, "type");
  request.requestId = memberOf(object, "request_id");
  request.orderId = memberOf(object, "orderID");
  request.apiKey = memberOf(object, "apiKey");
  request.apiSecret = memberOf(object, "apiSecret");
  request.symbols = memberOf(object, "symbols");
  auto order = object.find("order");
  // The order is still Absent from its default here, as decodeRequest leaves it for null.
  if (order == object.end() || order->second.isNull()) return request;
  const json::Object* fields = order->second.asObject();
  if (fields == nullptr) {
    request.order.kind = OrderFields::Kind::NotObject;
    return request;
  }
  request.order.kind = OrderFields::Kind::Object;
  request.order.symbol = fieldOf(*fields, "symbol");
  request.order.side = fieldOf(*fields, "side");
  request.order.type = fieldOf(*fields, "type");
  request.order.price = fieldOf(*fields, "price");
  request.order.size = fieldOf(*fields, "size");
  request.order.stopPrice = fieldOf(*fields, "stop_price");
  request.order.limitPrice = fieldOf(*fields, "limit_price");
  return request;
}

}  // namespace node::ws
