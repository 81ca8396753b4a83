#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "node/engine/shared_engine.h"
#include "node/ws/request.h"
#include "node/ws/server.h"

namespace node::ws {

// What one connection is, as its requests see it.
struct ConnectionState {
  std::string origin;  // "ws HOST:PORT", for the verbose log
  std::string user = engine::kDefaultUser;
  // The engine's id of user, once the engine has taken an order of it.
  engine::Engine::UserId userId = engine::Engine::kUnresolved;
  bool authenticated = false;
  // Room for the text of the next answer: the transport gives back that of
  // an answer written, so that answering allocates nothing.
  std::string room;
};

// One thing the transport does for a request, in the order given: send an
// answer, or subscribe the connection to a book (its snapshot push is the
// answer).
struct Reply {
  enum class Kind { Answer, Subscribe };
  Kind kind = Kind::Answer;
  std::string text;  // the encoded envelope, or the symbol
};

// The requests of the WebSocket protocol, without a socket: auth,
// place_order, cancel_order, get_orders, get_positions and subscribe. Calls
// the engine inline on the calling thread; any number of threads may use
// one handler, each with the state of its own connection.
class RequestHandler {
 public:
  RequestHandler(engine::SharedEngine& engine, const ServerOptions& options, std::vector<std::string> markets);

  // The request of one message, read in one pass (with verbose options,
  // from its tree, to show it as sent); false when the message is not a
  // JSON object.
  bool decode(std::string_view text, Request& out) const;

  // Appends the replies to one request (at least one, except for a
  // subscribe whose every symbol is subscribed, which gets one Subscribe
  // each). With verbose options, logs each outcome.
  void handle(const Request& request, ConnectionState& state, std::vector<Reply>& out) const;
  // The same for a request already parsed.
  void handle(const json::Object& request, ConnectionState& state, std::vector<Reply>& out) const;

  const std::vector<std::string>& markets() const { return markets_; }

 private:
  struct Context;

  void auth(const Request& request, Context& context) const;
  void placeOrder(const Request& request, Context& context) const;
  void cancelOrder(const Request& request, Context& context) const;
  void getOrders(Context& context) const;
  void getPositions(Context& context) const;
  void subscribe(const Request& request, Context& context) const;
  bool mayTrade(const ConnectionState& state) const;

  engine::SharedEngine& engine_;
  const ServerOptions options_;
  const std::vector<std::string> markets_;
  const std::vector<engine::Engine::MarketId> marketIds_;  // of markets_, in their order
};

}  // namespace node::ws
