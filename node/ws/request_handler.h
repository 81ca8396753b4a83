#pragma once

#include <string>
#include <vector>

#include "json/value.h"
#include "node/engine/shared_engine.h"
#include "node/ws/server.h"

namespace node::ws {

// What one connection is, as its requests see it.
struct ConnectionState {
  std::string origin;  // "ws HOST:PORT", for the verbose log
  std::string user = engine::kDefaultUser;
  bool authenticated = false;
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

  // Appends the replies to one parsed request (at least one, except for a
  // subscribe whose every symbol is subscribed, which gets one Subscribe
  // each). With verbose options, logs each outcome.
  void handle(const json::Object& request, ConnectionState& state, std::vector<Reply>& out) const;

  const std::vector<std::string>& markets() const { return markets_; }

 private:
  struct Context;

  void auth(const json::Object& request, Context& context) const;
  void placeOrder(const json::Object& request, Context& context) const;
  void cancelOrder(const json::Object& request, Context& context) const;
  void getOrders(Context& context) const;
  void getPositions(Context& context) const;
  void subscribe(const json::Object& request, Context& context) const;
  bool mayTrade(const ConnectionState& state) const;

  engine::SharedEngine& engine_;
  const ServerOptions options_;
  const std::vector<std::string> markets_;
};

}  // namespace node::ws
