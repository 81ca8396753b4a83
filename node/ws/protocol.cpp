/*
 * Translates between the JSON of the WebSocket protocol and the engine's types. The parse
 * functions check a request's members one after another and return a message for the first that is
 * wrong. Answers are built in two ways: encodeEnvelope goes through a json::Record, while
 * EnvelopeWriter appends straight to the caller's buffer and needs finish as its last call. Both
 * end a message with a line feed, and both replace it with the same internal error when a value
 * cannot be encoded.
 */
#include "node/ws/protocol.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "base/unicode.h"
#include "json/json.h"

namespace node::ws {
namespace {

// The text of a member, viewed where the request holds it.
base::Result<std::string_view> textMember(const OrderField& field, std::string_view key) {
  if (field.kind == OrderField::Kind::Absent) return base::makeError("missing order " + std::string(key));
  if (field.kind != OrderField::Kind::Text) return base::makeError("order " + std::string(key) + " must be a text");
  return std::string_view(field.text);
}

// Whether word is lower (a word in lower case) but for letter case, as
// base::toLowerUnicode sees it; ASCII words are compared where they stand.
bool isWord(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) {
    // Only a letter outside ASCII may change its length in lower case.
    return std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
           base::toLowerUnicode(word) == lower;
  }
  for (size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    // One byte outside ASCII hands the whole word to the Unicode comparison, whatever matched so
    // far.
    if (c >= 0x80) return base::toLowerUnicode(word) == lower;
    // Only word is lowered: 'B' (66) becomes 98, which is 'b'. lower is compared as it stands, so
    // a capital in it would never match.
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

// The answer when a number of it is not finite (only the engine could
// give one): the fault instead.
void appendUnencodable(std::string& out, std::string_view type, const json::Value* requestId) {
  json::Record fallback{{"type", std::string(type)}};
  // Only a text id is repeated. A numeric one may be the very value that failed to encode, and
  // this message must not fail the same way. The caller adds the line feed.
  if (requestId != nullptr && requestId->isString()) fallback.emplace_back("request_id", *requestId);
  fallback.emplace_back("error", "internal error: answer cannot be encoded");
  (void)json::appendCompact(out, json::Value(std::move(fallback)));
}

// The words place_order takes.
const char* typeWord(engine::OrderType type) {
  // A value with no case of its own is written as "limit", so a new order type needs a case here.
  switch (type) {
    case engine::OrderType::Market:
      return "market";
    case engine::OrderType::Stop:
      return "stop";
    case engine::OrderType::StopLimit:
      return "stop_limit";
    default:
      return "limit";
  }
}

json::Value levelJson(const engine::Level& level) {
  return json::Record{{"price", level.price}, {"size", level.size}, {"count", static_cast<int64_t>(level.count)}};
}

}  // namespace

// Null means the member is absent; a member present as JSON null gives a pointer to that null,
// which is why parseOrderId and parseSymbols test for both. The pointer leads into request and
// lasts no longer than it.
const json::Value* member(const json::Object& request, std::string_view key) {
  auto it = request.find(key);
  return it == request.end() ? nullptr : &it->second;
}

// Fills out while it checks, so after an error out may hold some members of the refused order; use
// it only on success.
base::Status parseOrder(const OrderFields& order, const std::vector<std::string>& markets, ParsedOrder& out) {
  if (order.kind == OrderFields::Kind::Absent) return base::makeError("missing order");
  if (order.kind == OrderFields::Kind::NotObject) return base::makeError("order must be an object");

  engine::OrderRequest& request = out.request;
  auto symbol = textMember(order.symbol, "symbol");
  if (!symbol) return symbol.error();
  // Symbols must match exactly, letter case included, unlike the side and type words below.
  auto market = std::find(markets.begin(), markets.end(), *symbol);
  if (market == markets.end()) return base::makeError("unknown symbol: " + std::string(*symbol));
  // An index into the markets given: with markets A and B, symbol B yields 1. It means something
  // only against that same list.
  out.market = static_cast<size_t>(market - markets.begin());
  request.symbol = *market;

  auto side = textMember(order.side, "side");
  if (!side) return side.error();
  if (isWord(*side, "buy")) {
    request.side = engine::Side::Buy;
  } else if (isWord(*side, "sell")) {
    request.side = engine::Side::Sell;
  } else {
    return base::makeError("invalid side: " + std::string(*side));
  }

  auto type = textMember(order.type, "type");
  if (!type) return type.error();
  if (isWord(*type, "limit")) {
    request.type = engine::OrderType::Limit;
  } else if (isWord(*type, "market")) {
    request.type = engine::OrderType::Market;
  } else if (isWord(*type, "stop")) {
    request.type = engine::OrderType::Stop;
  } else if (isWord(*type, "stop_limit")) {
    request.type = engine::OrderType::StopLimit;
  } else {
    return base::makeError("unsupported order type: " + std::string(*type));
  }

  // Missing counts as 0, which the engine refuses where 0 is not allowed.
  struct NumberMember {
    const OrderField& field;
    std::string_view key;
    double& value;
  };
  // Each entry ties a field to the request member it fills, so the loop writes straight into
  // request. A value that is present but not a number, such as the text "5", is refused rather
  // than converted.
  for (const NumberMember& number :
       {NumberMember{order.price, "price", request.price}, NumberMember{order.size, "size", request.size},
        NumberMember{order.stopPrice, "stop_price", request.stopPrice},
        NumberMember{order.limitPrice, "limit_price", request.limitPrice}}) {
    if (number.field.kind == OrderField::Kind::Number) {
      number.value = number.field.number;
    } else if (number.field.kind == OrderField::Kind::Absent) {
      number.value = 0;
    } else {
      return base::makeError("order " + std::string(number.key) + " must be a number");
    }
  }
  // Cleared only after the check above: a market order with price 100 passes with price 0, but one
  // whose price is a text is still refused.
  if (request.type == engine::OrderType::Market) request.price = 0;
  return {};
}

// An integer may be stored as signed or unsigned, so both are tried: 7 passes in either form, -1
// is refused, and so is a value stored as a double.
base::Result<uint64_t> parseOrderId(const json::Value* id) {
  if (id == nullptr || id->isNull()) return base::makeError("missing orderID");
  const auto& v = id->storage();
  if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
  if (const auto* i = std::get_if<int64_t>(&v)) {
    if (*i >= 0) return static_cast<uint64_t>(*i);
  }
  return base::makeError("orderID must be a non-negative integer");
}

// One element that is not a text refuses the whole list. Order and duplicates are kept, and the
// symbols are not compared with the markets here.
base::Result<std::vector<std::string>> parseSymbols(const json::Value* symbols) {
  if (symbols == nullptr || symbols->isNull()) return base::makeError("missing symbols");
  const json::Array* array = symbols->asArray();
  if (array == nullptr) return base::makeError("symbols must be an array of texts");
  std::vector<std::string> out;
  for (const json::Value& element : *array) {
    const std::string* text = element.asString();
    if (text == nullptr) return base::makeError("symbols must be an array of texts");
    out.push_back(*text);
  }
  if (out.empty()) return base::makeError("symbols is empty");
  return out;
}

// Empty data or an empty error leaves its member out, as does a missing or null request id. An id
// of another JSON type is returned as it came.
std::string encodeEnvelope(std::string_view type, const json::Value* requestId, json::Record data,
                           std::string_view error) {
  json::Record envelope;
  envelope.reserve(4);
  envelope.emplace_back("type", std::string(type));
  if (requestId != nullptr && !requestId->isNull()) envelope.emplace_back("request_id", *requestId);
  if (!data.empty()) envelope.emplace_back("data", std::move(data));
  if (!error.empty()) envelope.emplace_back("error", std::string(error));
  std::string out;
  if (!json::appendCompact(out, json::Value(std::move(envelope)))) {
    // Only a number that is not finite fails.
    out.clear();
    appendUnencodable(out, type, requestId);
  }
  out += '\n';
  return out;
}

// Remembers where this message starts in out, so that finish can take it back without touching
// earlier text in the same buffer. The outer brace stays open until finish. An id that cannot be
// encoded only sets fault_; later calls keep appending, and finish discards it all.
EnvelopeWriter::EnvelopeWriter(std::string& out, std::string_view type, const json::Value& requestId)
    : out_(out), start_(out.size()), type_(type), requestId_(requestId) {
  // Room for the usual answer at once rather than growing it step by step.
  out_.reserve(start_ + 160);
  out_.append("{\"type\":");
  json::appendString(out_, type);
  if (requestId.isNull()) return;
  out_.append(",\"request_id\":");
  if (const std::string* text = requestId.asString()) {
    json::appendString(out_, *text);
  } else if (!json::appendCompact(out_, requestId)) {
    fault_ = true;
  }
}

// The first key opens the data object and later ones add a comma, so keys a and b give
// ,"data":{"a":1,"b":2 with the brace left for finish. The key is written without escaping, so it
// must contain no quote, backslash or control character.
void EnvelopeWriter::key(std::string_view key) {
  using namespace std::string_view_literals;
  out_.append(dataOpen_ ? ",\""sv : ",\"data\":{\""sv);
  dataOpen_ = true;
  out_.append(key);
  out_.append("\":"sv);
}

void EnvelopeWriter::text(std::string_view key, std::string_view value) {
  this->key(key);
  json::appendString(out_, value);
}

void EnvelopeWriter::number(std::string_view key, double value) {
  this->key(key);
  if (!json::appendDouble(out_, value)) fault_ = true;
}

void EnvelopeWriter::unsignedNumber(std::string_view key, uint64_t value) {
  this->key(key);
  json::appendUnsigned(out_, value);
}

// Call once, after the last member. With 50 bytes in the buffer before this message, a fault cuts
// it back to 50 and appends the internal error, and the error passed in is dropped.
void EnvelopeWriter::finish(std::string_view error) {
  if (fault_) {
    out_.resize(start_);
    appendUnencodable(out_, type_, &requestId_);
    out_.push_back('\n');
    return;
  }
  // Closed before the error is written, which makes error a neighbour of data rather than a member
  // of it.
  if (dataOpen_) out_.push_back('}');
  if (!error.empty()) {
    out_.append(",\"error\":");
    json::appendString(out_, error);
  }
  out_.append("}\n");
}

// The size sent is what remains open, not the size first ordered; filled stands beside it. A stop
// price of 0 means none and is left out.
json::Value orderJson(const engine::OrderInfo& order) {
  json::Record out{
      {"order_id", order.id},
      {"symbol", order.symbol},
      {"side", order.side == engine::Side::Sell ? "sell" : "buy"},
      {"type", typeWord(order.type)},
      {"price", order.price},
      {"size", order.remaining},
      {"filled", order.filled},
  };
  if (order.stopPrice != 0) out.emplace_back("stop_price", order.stopPrice);
  return out;
}

json::Value positionJson(const engine::PositionInfo& position) {
  // + 0.0 turns a negative zero (a flat mark on a short) into 0.
  return json::Record{
      {"symbol", position.symbol},
      {"size", position.size + 0.0},
      {"entry_price", position.entryPrice + 0.0},
      {"mark_price", position.markPrice + 0.0},
      {"pnl", position.pnl + 0.0},
  };
}

json::Value levelsJson(const std::vector<engine::Level>& levels) {
  json::Array out;
  out.reserve(levels.size());
  for (const engine::Level& level : levels) out.push_back(levelJson(level));
  return out;
}

// Carries no request id, since a push answers no request. BookHub calls this once per change and
// shares the text among the book's followers.
std::string encodeBookPush(std::string_view type, const std::string& symbol, const std::vector<engine::Level>& bids,
                           const std::vector<engine::Level>& asks, int64_t timestamp) {
  json::Record data{
      {"symbol", symbol},
      {"bids", levelsJson(bids)},
      {"asks", levelsJson(asks)},
      {"timestamp", timestamp},
  };
  return encodeEnvelope(type, nullptr, std::move(data), {});
}

std::string logText(const json::Object& request) {
  // Masks a copy, so the request itself keeps the value. The mask has a fixed length and does not
  // show how long the secret is.
  json::Object shown = request;
  auto it = shown.find("apiSecret");
  if (it != shown.end()) it->second = "********";
  auto text = json::encodeCompact(json::Value(std::move(shown)));
  return text ? std::move(*text) : std::string("(request cannot be shown)");
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Walk the longer text in full so that the time does not tell where a
  // prefix stops matching.
  size_t n = std::max(a.size(), b.size());
  // Unequal lengths must count on their own: the shorter text is padded with zero bytes below, so
  // "ab" and "ab" followed by a zero byte would otherwise compare equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered with OR and judged after the loop; returning at the first one would
    // make the time depend on its place.
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace node::ws
