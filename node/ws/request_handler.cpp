/*
 * Answers the requests of a connection by calling the engine and appending replies for the
 * transport to carry out. handle builds a Context, picks a method by the message type, and that
 * method checks permission where needed, parses its members, calls the engine and answers through
 * the Context. What lasts between requests is in ConnectionState: the user, the engine's id for
 * it, whether auth succeeded, and spare room for text. The handler's own members are const or a
 * reference to the shared engine, so calls for different connections share no changing state but
 * the engine.
 */
#include "node/ws/request_handler.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "json/json.h"
#include "node/log/request_log.h"
#include "node/ws/protocol.h"

namespace node::ws {
namespace {

constexpr std::string_view kNotAuthenticated = "not authenticated: send auth first";

// All names are looked up in one engine call. An unknown market gets kUnresolved instead of being
// left out, so that ids and markets keep the same indexes.
std::vector<engine::Engine::MarketId> idsOf(engine::SharedEngine& engine, const std::vector<std::string>& markets) {
  return engine.call([&](engine::Engine& e) {
    std::vector<engine::Engine::MarketId> ids;
    ids.reserve(markets.size());
    for (const std::string& market : markets) ids.push_back(e.findMarket(market).value_or(engine::Engine::kUnresolved));
    return ids;
  });
}

}  // namespace

// One request under way: where its replies go, the id to echo, and for
// the verbose log the request as shown and the user it acted for.
struct RequestHandler::Context {
  ConnectionState& state;
  std::vector<Reply>& out;
  // Refers into the Request, which must therefore outlive the Context.
  const json::Value& id;
  std::string shown;
  std::string user;
  bool verbose = false;

  // Writes without looking at verbose; callers test it first.
  void log(std::string_view outcome) const { log::writeLogLine(state.origin, user, shown, outcome); }
  // An error takes the place of the outcome, so a failed request is logged by its reason.
  void logAnswer(std::string_view error, std::string_view outcome) const {
    if (verbose) log(error.empty() ? std::string(outcome) : "error: " + std::string(error));
  }

  // A failure when error is not empty; outcome says what succeeded.
  void answer(std::string_view type, json::Record data, std::string_view error, std::string_view outcome = "ok") {
    logAnswer(error, outcome);
    out.push_back(Reply{Reply::Kind::Answer, encodeEnvelope(type, &id, std::move(data), error)});
  }
  // The same written straight: writeData adds the members of data.
  template <class WriteData>
  void answer(std::string_view type, WriteData&& writeData, std::string_view error, std::string_view outcome) {
    logAnswer(error, outcome);
    // The reference holds only until out grows again, so writeData must not add replies.
    Reply& reply = out.emplace_back();
    // Takes over the spare room and leaves the state with the new reply's empty text. The writer
    // appends, so room has to be empty when it comes in. A second answer to the same request finds
    // no spare room and allocates its own.
    reply.text.swap(state.room);
    EnvelopeWriter writer(reply.text, type, id);
    writeData(writer);
    writer.finish(error);
  }
  void fail(std::string_view type, std::string_view error) {
    // The empty writer adds no member, so the envelope goes out without data.
    answer(type, [](EnvelopeWriter&) {}, error, {});
  }
};

// marketIds_ is computed from the member markets_, as the parameter has been moved from by then.
// This relies on markets_ being declared before marketIds_.
RequestHandler::RequestHandler(engine::SharedEngine& engine, const ServerOptions& options,
                               std::vector<std::string> markets)
    : engine_(engine), options_(options), markets_(std::move(markets)), marketIds_(idsOf(engine, markets_)) {}

// The verbose route needs the tree because logText renders the whole request, also members that
// Request leaves out.
bool RequestHandler::decode(std::string_view text, Request& out) const {
  if (!options_.verbose) return decodeRequest(text, out);
  auto parsed = json::parseFirst(text);
  if (!parsed || parsed->asObject() == nullptr) return false;
  out = requestOf(*parsed->asObject());
  // Must follow the assignment above, which replaces all of out, shown included.
  out.shown = logText(*parsed->asObject());
  return true;
}

void RequestHandler::handle(const json::Object& request, ConnectionState& state, std::vector<Reply>& out) const {
  Request decoded = requestOf(request);
  if (options_.verbose) decoded.shown = logText(request);
  handle(decoded, state, out);
}

void RequestHandler::handle(const Request& request, ConnectionState& state, std::vector<Reply>& out) const {
  Context context{state, out, request.requestId, {}, {}, options_.verbose};
  if (context.verbose) {
    context.shown = request.shown;
    // Copied before the request runs, so the log line of an auth names the user the connection had
    // until then.
    context.user = state.user;
  }
  const std::string* type = request.type.asString();
  // asString gives null for a missing type and for one that is not a text, so both get this
  // answer.
  if (type == nullptr) return context.fail("error", "missing message type");
  if (*type == "place_order") return placeOrder(request, context);
  if (*type == "cancel_order") return cancelOrder(request, context);
  if (*type == "auth") return auth(request, context);
  if (*type == "subscribe") return subscribe(request, context);
  if (*type == "get_orders") return getOrders(context);
  if (*type == "get_positions") return getPositions(context);
  context.fail("error", "unknown message type: " + *type);
}

// With no credentials configured, a connection may trade without auth, under the user its state
// starts with.
bool RequestHandler::mayTrade(const ConnectionState& state) const {
  return state.authenticated || !options_.credentials;
}

// A failed auth returns before touching the state: a connection that had authenticated earlier
// stays so, under its old user.
void RequestHandler::auth(const Request& request, Context& context) const {
  const std::string* key = request.apiKey.asString();
  const std::string* secret = request.apiSecret.asString();
  if (key == nullptr || secret == nullptr || key->empty() || secret->empty()) {
    return context.fail("auth", "apiKey and apiSecret must be non-empty texts");
  }
  if (const auto& expected = options_.credentials) {
    // Both comparisons always run: the time tells nothing about which failed.
    bool keyOk = constantTimeEquals(*key, expected->key);
    bool secretOk = constantTimeEquals(*secret, expected->secret);
    // The single & takes both results without short-circuiting.
    if (!(keyOk & secretOk)) return context.fail("auth", "invalid API key or secret");
  }
  // The id belongs to the old name. Kept after a change of user, it would place and cancel orders
  // for the previous one. Authenticating again with the same key keeps the id.
  if (context.state.user != *key) {
    context.state.user = *key;
    context.state.userId = engine::Engine::kUnresolved;
  }
  context.state.authenticated = true;
  context.answer(
      "auth", [&](EnvelopeWriter& data) { data.text("user_id", context.state.user); }, {},
      context.verbose ? "user " + context.state.user : std::string());
}

// Orders go by the engine's ids for user and market where these are known, which spares looking up
// the names.
void RequestHandler::placeOrder(const Request& request, Context& context) const {
  if (!mayTrade(context.state)) return context.fail("place_order", kNotAuthenticated);
  ParsedOrder order;
  if (base::Status parsed = parseOrder(request.order, markets_, order); !parsed) {
    return context.fail("place_order", parsed.error().message);
  }
  ConnectionState& state = context.state;
  // From here the log shows the parsed order; a request that failed to parse was logged as sent.
  if (context.verbose) context.shown = "place_order " + log::orderText(order.request);
  // order.market is an index into markets_, and marketIds_ runs parallel to it.
  const engine::Engine::MarketId market = marketIds_[order.market];
  engine::PlaceResult result = engine_.call([&](engine::Engine& engine) {
    if (state.userId != engine::Engine::kUnresolved) return engine.place(order.request, market, state.userId);
    // By name until the engine has taken an order of the user: only then
    // does the user exist there, and its id is known from then on.
    order.request.userId = state.user;
    engine::PlaceResult placed = engine.place(order.request);
    // Done in the same engine call as the placing. After a rejection the id stays unresolved, so
    // the next order goes by name again.
    if (placed.status != engine::OrderStatus::Rejected) state.userId = engine.internUser(state.user);
    return placed;
  });
  if (result.status == engine::OrderStatus::Rejected) return context.fail("place_order", result.message);
  context.answer(
      "place_order",
      [&](EnvelopeWriter& data) {
        data.unsignedNumber("order_id", result.orderId);
        data.text("status", engine::orderStatusName(result.status));
        data.number("filled", result.filled);
        data.number("remaining", result.remaining);
      },
      {}, context.verbose ? log::placeOutcome(result) : std::string());
}

void RequestHandler::cancelOrder(const Request& request, Context& context) const {
  if (!mayTrade(context.state)) return context.fail("cancel_order", kNotAuthenticated);
  auto id = parseOrderId(&request.orderId);
  if (!id) return context.fail("cancel_order", id.error().message);
  const ConnectionState& state = context.state;
  engine::CancelResult result = engine_.call([&](engine::Engine& engine) {
    // A user without an accepted order on this connection has no id yet and is given by name.
    return state.userId == engine::Engine::kUnresolved ? engine.cancel(*id, state.user)
                                                       : engine.cancel(*id, state.userId);
  });
  if (!result.ok) return context.fail("cancel_order", result.message);
  context.answer(
      "cancel_order", [&](EnvelopeWriter& data) { data.unsignedNumber("order_id", *id); }, {}, result.message);
}

void RequestHandler::getOrders(Context& context) const {
  if (!mayTrade(context.state)) return context.fail("get_orders", kNotAuthenticated);
  engine::OrderFilter filter;
  // Asks by name, which works whether or not the id is known.
  filter.userId = context.state.user;
  filter.openOnly = true;
  std::vector<engine::OrderInfo> orders = engine_.call([&](engine::Engine& engine) { return engine.orders(filter); });
  json::Array list;
  list.reserve(orders.size());
  // The JSON is built after the engine call has returned, so the engine is not kept busy with it.
  for (const auto& order : orders) list.push_back(orderJson(order));
  // Counted before the list is moved into the answer.
  std::string outcome = std::to_string(list.size()) + " orders";
  context.answer("get_orders", json::Record{{"orders", std::move(list)}}, {}, outcome);
}

void RequestHandler::getPositions(Context& context) const {
  if (!mayTrade(context.state)) return context.fail("get_positions", kNotAuthenticated);
  std::vector<engine::PositionInfo> positions =
      engine_.call([&](engine::Engine& engine) { return engine.positions(context.state.user); });
  json::Array list;
  list.reserve(positions.size());
  for (const auto& position : positions) list.push_back(positionJson(position));
  std::string outcome = std::to_string(list.size()) + " positions";
  context.answer("get_positions", json::Record{{"positions", std::move(list)}}, {}, outcome);
}

// Not answered as such: each known book answers with its snapshot push.
void RequestHandler::subscribe(const Request& request, Context& context) const {
  // Unlike the order and position requests, this one does not ask mayTrade.
  auto symbols = parseSymbols(&request.symbols);
  if (!symbols) return context.fail("subscribe", symbols.error().message);
  for (std::string& symbol : *symbols) {
    if (std::find(markets_.begin(), markets_.end(), symbol) == markets_.end()) {
      context.fail("subscribe", "unknown symbol: " + symbol);
      // One unknown symbol does not stop the others: a known, an unknown and a known one give a
      // Subscribe, an error and a Subscribe, in that order.
      continue;
    }
    // Logged first, because the next line moves the symbol away.
    if (context.verbose) context.log("subscribed " + symbol);
    context.out.push_back(Reply{Reply::Kind::Subscribe, std::move(symbol)});
  }
}

}  // namespace node::ws
