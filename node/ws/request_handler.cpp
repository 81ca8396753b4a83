#include "node/ws/request_handler.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "node/log/request_log.h"
#include "node/ws/protocol.h"

namespace node::ws {
namespace {

constexpr std::string_view kNotAuthenticated = "not authenticated: send auth first";

const std::string* textOf(const json::Object& request, std::string_view key) {
  const json::Value* value = member(request, key);
  return value != nullptr ? value->asString() : nullptr;
}

}  // namespace

// One request under way: where its replies go, the id to echo, and for
// the verbose log the request as shown and the user it acted for.
struct RequestHandler::Context {
  ConnectionState& state;
  std::vector<Reply>& out;
  const json::Value* id = nullptr;
  std::string shown;
  std::string user;
  bool verbose = false;

  void log(std::string_view outcome) const { log::writeLogLine(state.origin, user, shown, outcome); }

  // A failure when error is not empty; outcome says what succeeded.
  void answer(std::string_view type, json::Record data, std::string_view error, std::string_view outcome = "ok") {
    if (verbose) log(error.empty() ? std::string(outcome) : "error: " + std::string(error));
    out.push_back(Reply{Reply::Kind::Answer, encodeEnvelope(type, id, std::move(data), error)});
  }
};

RequestHandler::RequestHandler(engine::SharedEngine& engine, const ServerOptions& options,
                               std::vector<std::string> markets)
    : engine_(engine), options_(options), markets_(std::move(markets)) {}

void RequestHandler::handle(const json::Object& request, ConnectionState& state, std::vector<Reply>& out) const {
  Context context{state, out, member(request, "request_id"), {}, {}, options_.verbose};
  if (context.verbose) {
    context.shown = logText(request);
    context.user = state.user;
  }
  const std::string* type = textOf(request, "type");
  if (type == nullptr) return context.answer("error", {}, "missing message type");
  if (*type == "auth") return auth(request, context);
  if (*type == "subscribe") return subscribe(request, context);
  if (*type == "place_order") return placeOrder(request, context);
  if (*type == "cancel_order") return cancelOrder(request, context);
  if (*type == "get_orders") return getOrders(context);
  if (*type == "get_positions") return getPositions(context);
  context.answer("error", {}, "unknown message type: " + *type);
}

bool RequestHandler::mayTrade(const ConnectionState& state) const {
  return state.authenticated || !options_.credentials;
}

void RequestHandler::auth(const json::Object& request, Context& context) const {
  const std::string* key = textOf(request, "apiKey");
  const std::string* secret = textOf(request, "apiSecret");
  if (key == nullptr || secret == nullptr || key->empty() || secret->empty()) {
    return context.answer("auth", {}, "apiKey and apiSecret must be non-empty texts");
  }
  if (const auto& expected = options_.credentials) {
    // Both comparisons always run: the time tells nothing about which failed.
    bool keyOk = constantTimeEquals(*key, expected->key);
    bool secretOk = constantTimeEquals(*secret, expected->secret);
    if (!(keyOk & secretOk)) return context.answer("auth", {}, "invalid API key or secret");
  }
  context.state.user = *key;
  context.state.authenticated = true;
  context.answer("auth", json::Record{{"user_id", context.state.user}}, {}, "user " + context.state.user);
}

void RequestHandler::placeOrder(const json::Object& request, Context& context) const {
  if (!mayTrade(context.state)) return context.answer("place_order", {}, kNotAuthenticated);
  auto order = parseOrder(member(request, "order"), markets_);
  if (!order) return context.answer("place_order", {}, order.error().message);
  order->userId = context.state.user;
  if (context.verbose) context.shown = "place_order " + log::orderText(*order);
  engine::PlaceResult result = engine_.call([&](engine::Engine& engine) { return engine.place(*order); });
  if (result.status == engine::OrderStatus::Rejected) return context.answer("place_order", {}, result.message);
  context.answer("place_order",
                 json::Record{{"order_id", result.orderId},
                              {"status", engine::orderStatusName(result.status)},
                              {"filled", result.filled},
                              {"remaining", result.remaining}},
                 {}, context.verbose ? log::placeOutcome(result) : std::string());
}

void RequestHandler::cancelOrder(const json::Object& request, Context& context) const {
  if (!mayTrade(context.state)) return context.answer("cancel_order", {}, kNotAuthenticated);
  auto id = parseOrderId(member(request, "orderID"));
  if (!id) return context.answer("cancel_order", {}, id.error().message);
  engine::CancelResult result =
      engine_.call([&](engine::Engine& engine) { return engine.cancel(*id, context.state.user); });
  if (!result.ok) return context.answer("cancel_order", {}, result.message);
  context.answer("cancel_order", json::Record{{"order_id", *id}}, {}, result.message);
}

void RequestHandler::getOrders(Context& context) const {
  if (!mayTrade(context.state)) return context.answer("get_orders", {}, kNotAuthenticated);
  engine::OrderFilter filter;
  filter.userId = context.state.user;
  filter.openOnly = true;
  std::vector<engine::OrderInfo> orders = engine_.call([&](engine::Engine& engine) { return engine.orders(filter); });
  json::Array list;
  list.reserve(orders.size());
  for (const auto& order : orders) list.push_back(orderJson(order));
  std::string outcome = std::to_string(list.size()) + " orders";
  context.answer("get_orders", json::Record{{"orders", std::move(list)}}, {}, outcome);
}

void RequestHandler::getPositions(Context& context) const {
  if (!mayTrade(context.state)) return context.answer("get_positions", {}, kNotAuthenticated);
  std::vector<engine::PositionInfo> positions =
      engine_.call([&](engine::Engine& engine) { return engine.positions(context.state.user); });
  json::Array list;
  list.reserve(positions.size());
  for (const auto& position : positions) list.push_back(positionJson(position));
  std::string outcome = std::to_string(list.size()) + " positions";
  context.answer("get_positions", json::Record{{"positions", std::move(list)}}, {}, outcome);
}

// Not answered as such: each known book answers with its snapshot push.
void RequestHandler::subscribe(const json::Object& request, Context& context) const {
  auto symbols = parseSymbols(member(request, "symbols"));
  if (!symbols) return context.answer("subscribe", {}, symbols.error().message);
  for (std::string& symbol : *symbols) {
    if (std::find(markets_.begin(), markets_.end(), symbol) == markets_.end()) {
      context.answer("subscribe", {}, "unknown symbol: " + symbol);
      continue;
    }
    if (context.verbose) context.log("subscribed " + symbol);
    context.out.push_back(Reply{Reply::Kind::Subscribe, std::move(symbol)});
  }
}

}  // namespace node::ws
