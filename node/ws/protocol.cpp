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

std::optional<double> numberOf(const json::Value& value) {
  const auto& v = value.storage();
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  return std::nullopt;
}

base::Result<std::string> textMember(const json::Object& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (value == nullptr || value->isNull()) return base::makeError("missing order " + std::string(key));
  const std::string* text = value->asString();
  if (text == nullptr) return base::makeError("order " + std::string(key) + " must be a text");
  return *text;
}

// Missing counts as 0, which the engine refuses where 0 is not allowed.
base::Result<double> numberMember(const json::Object& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (value == nullptr || value->isNull()) return 0.0;
  std::optional<double> number = numberOf(*value);
  if (!number) return base::makeError("order " + std::string(key) + " must be a number");
  return *number;
}

// The words place_order takes.
const char* typeWord(engine::OrderType type) {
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

const json::Value* member(const json::Object& request, std::string_view key) {
  auto it = request.find(key);
  return it == request.end() ? nullptr : &it->second;
}

base::Result<engine::OrderRequest> parseOrder(const json::Value* order, const std::vector<std::string>& markets) {
  if (order == nullptr || order->isNull()) return base::makeError("missing order");
  const json::Object* object = order->asObject();
  if (object == nullptr) return base::makeError("order must be an object");

  engine::OrderRequest request;
  auto symbol = textMember(*object, "symbol");
  if (!symbol) return symbol.error();
  if (std::find(markets.begin(), markets.end(), *symbol) == markets.end()) {
    return base::makeError("unknown symbol: " + *symbol);
  }
  request.symbol = std::move(*symbol);

  auto side = textMember(*object, "side");
  if (!side) return side.error();
  std::string sideWord = base::toLowerUnicode(*side);
  if (sideWord == "buy") {
    request.side = engine::Side::Buy;
  } else if (sideWord == "sell") {
    request.side = engine::Side::Sell;
  } else {
    return base::makeError("invalid side: " + *side);
  }

  auto type = textMember(*object, "type");
  if (!type) return type.error();
  std::string typeWord = base::toLowerUnicode(*type);
  if (typeWord == "limit") {
    request.type = engine::OrderType::Limit;
  } else if (typeWord == "market") {
    request.type = engine::OrderType::Market;
  } else if (typeWord == "stop") {
    request.type = engine::OrderType::Stop;
  } else if (typeWord == "stop_limit") {
    request.type = engine::OrderType::StopLimit;
  } else {
    return base::makeError("unsupported order type: " + *type);
  }

  auto price = numberMember(*object, "price");
  if (!price) return price.error();
  auto size = numberMember(*object, "size");
  if (!size) return size.error();
  request.price = request.type == engine::OrderType::Market ? 0 : *price;
  request.size = *size;
  auto stopPrice = numberMember(*object, "stop_price");
  if (!stopPrice) return stopPrice.error();
  auto limitPrice = numberMember(*object, "limit_price");
  if (!limitPrice) return limitPrice.error();
  request.stopPrice = *stopPrice;
  request.limitPrice = *limitPrice;
  return request;
}

base::Result<uint64_t> parseOrderId(const json::Value* id) {
  if (id == nullptr || id->isNull()) return base::makeError("missing orderID");
  const auto& v = id->storage();
  if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
  if (const auto* i = std::get_if<int64_t>(&v)) {
    if (*i >= 0) return static_cast<uint64_t>(*i);
  }
  return base::makeError("orderID must be a non-negative integer");
}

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
    // Only a number that is not finite fails; answer with the fault instead.
    out.clear();
    json::Record fallback{{"type", std::string(type)}};
    if (requestId != nullptr && requestId->isString()) fallback.emplace_back("request_id", *requestId);
    fallback.emplace_back("error", "internal error: answer cannot be encoded");
    (void)json::appendCompact(out, json::Value(std::move(fallback)));
  }
  out += '\n';
  return out;
}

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
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace node::ws
