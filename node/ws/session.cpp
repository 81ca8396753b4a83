// The one translation unit that instantiates the Beast WebSocket stream.
#include <utility>

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/output.h"
#include "json/json.h"
#include "node/log/request_log.h"
#include "node/ws/core.h"
#include "node/ws/protocol.h"

namespace node::ws {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Message = std::shared_ptr<const std::string>;

const std::string kDefaultUser = "default";

std::string remoteText(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "?";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

class Session final : public Connection, public Subscriber, public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& core, tcp::socket socket)
      : core_(core), remote_(remoteText(socket)), ws_(std::move(socket)), closeTimer_(core.ioc) {
    core_.connections.insert(this);
  }

  ~Session() override {
    for (const std::string& symbol : symbols_) core_.hub.unsubscribe(symbol, this);
    core_.connections.erase(this);
    if (core_.stopping && core_.connections.empty() && core_.onLastConnectionGone) core_.onLastConnectionGone();
  }

  void start() {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = core_.limits.handshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "vo-roziro-node"); }));
    ws_.read_message_max(core_.limits.maxMessageSize);
    ws_.async_accept([self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  void push(Message message) override { enqueue(std::move(message), true); }

  void closeGoingAway() override {
    if (!accepted_) return dropSocket();
    closeWith(websocket::close_code::going_away, "node shutting down");
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) return finish();
    accepted_ = true;
    if (core_.stopping) return closeGoingAway();
    static const Message greeting = std::make_shared<const std::string>("{\"type\":\"connected\"}\n");
    enqueue(greeting, false);
    doRead();
  }

  void doRead() {
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    reading_ = false;
    if (ec) return finish();
    auto data = buffer_.data();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    auto parsed = json::parseFirst(text);
    buffer_.consume(buffer_.size());
    if (!parsed || parsed->asObject() == nullptr) {
      return closeWith(websocket::close_code::bad_payload, "message is not a JSON object");
    }
    // Pushes may have filled the queue while the read was under way: the
    // request then waits until the client has read enough.
    parked_ = std::move(*parsed);
    continueRequests();
  }

  // A request starts only while the connection is under its caps; the
  // next read is started only when the next request could start at once.
  bool mayStart() const {
    return inflight_ < core_.limits.maxInflight && !listing_ && queuedBytes_ < core_.limits.pauseReadingAt &&
           !core_.overBudget(queuedBytes_);
  }

  void continueRequests() {
    if (closing_ || finished_ || !mayStart()) return;
    if (parked_) {
      json::Value request = std::move(*parked_);
      parked_.reset();
      handle(*request.asObject());
      if (closing_ || !mayStart()) return;
    }
    if (!reading_) doRead();
  }

  // What an answer needs of its request: the id to echo, and for the
  // verbose log the request as shown and the user it acted for.
  struct Request {
    json::Value id;
    std::string shown;
    std::string user;
  };

  void handle(json::Object& object) {
    Request request;
    if (const json::Value* id = member(object, "request_id")) request.id = *id;
    if (core_.options.verbose) {
      request.shown = logText(object);
      request.user = user_;
    }
    const json::Value* typeValue = member(object, "type");
    const std::string* type = typeValue != nullptr ? typeValue->asString() : nullptr;
    if (type == nullptr) return answer("error", request, {}, "missing message type");
    if (*type == "auth") return auth(object, request);
    if (*type == "subscribe") return subscribe(object, request);
    if (*type == "place_order") return placeOrder(object, std::move(request));
    if (*type == "cancel_order") return cancelOrder(object, std::move(request));
    if (*type == "get_orders") return getOrders(std::move(request));
    if (*type == "get_positions") return getPositions(std::move(request));
    answer("error", request, {}, "unknown message type: " + *type);
  }

  void auth(const json::Object& object, const Request& request) {
    const json::Value* keyValue = member(object, "apiKey");
    const json::Value* secretValue = member(object, "apiSecret");
    const std::string* key = keyValue != nullptr ? keyValue->asString() : nullptr;
    const std::string* secret = secretValue != nullptr ? secretValue->asString() : nullptr;
    if (key == nullptr || secret == nullptr || key->empty() || secret->empty()) {
      return answer("auth", request, {}, "apiKey and apiSecret must be non-empty texts");
    }
    if (const auto& expected = core_.options.credentials) {
      // Both comparisons always run: the time tells nothing about which failed.
      bool keyOk = constantTimeEquals(*key, expected->key);
      bool secretOk = constantTimeEquals(*secret, expected->secret);
      if (!(keyOk & secretOk)) return answer("auth", request, {}, "invalid API key or secret");
    }
    user_ = *key;
    authenticated_ = true;
    answer("auth", request, json::Record{{"user_id", user_}}, {}, "user " + user_);
  }

  bool mayTrade() const { return authenticated_ || !core_.options.credentials; }

  // Hands work to the engine thread and its result back to this thread.
  template <class Work, class Done>
  void viaEngine(Work work, Done done) {
    ++inflight_;
    core_.engine.post(
        [self = shared_from_this(), work = std::move(work), done = std::move(done)](engine::Engine& engine) mutable {
          auto result = work(engine);
          net::io_context& ioc = self->core_.ioc;
          // The session must not die on the engine thread: its last owner
          // moves on to the I/O thread.
          net::post(ioc, [self = std::move(self), done = std::move(done), result = std::move(result)]() mutable {
            --self->inflight_;
            done(*self, std::move(result));
            self->continueRequests();
          });
        });
  }

  void placeOrder(const json::Object& object, Request request) {
    if (!mayTrade()) return answer("place_order", request, {}, kNotAuthenticated);
    auto order = parseOrder(member(object, "order"), core_.markets);
    if (!order) return answer("place_order", request, {}, order.error().message);
    order->userId = user_;
    if (core_.options.verbose) request.shown = "place_order " + orderText(*order);
    viaEngine([order = std::move(*order)](engine::Engine& engine) { return engine.place(order); },
              [request = std::move(request)](Session& self, engine::PlaceResult result) {
                if (result.status == engine::OrderStatus::Rejected) {
                  return self.answer("place_order", request, {}, result.message);
                }
                self.answer("place_order", request,
                            json::Record{{"order_id", result.orderId},
                                         {"status", engine::orderStatusName(result.status)},
                                         {"filled", result.filled},
                                         {"remaining", result.remaining}},
                            {}, placeOutcome(result));
              });
  }

  void cancelOrder(const json::Object& object, Request request) {
    if (!mayTrade()) return answer("cancel_order", request, {}, kNotAuthenticated);
    auto id = parseOrderId(member(object, "orderID"));
    if (!id) return answer("cancel_order", request, {}, id.error().message);
    viaEngine([id = *id, user = user_](engine::Engine& engine) { return engine.cancel(id, user); },
              [request = std::move(request), id = *id](Session& self, engine::CancelResult result) {
                if (!result.ok) return self.answer("cancel_order", request, {}, result.message);
                self.answer("cancel_order", request, json::Record{{"order_id", id}}, {}, result.message);
              });
  }

  void getOrders(Request request) {
    if (!mayTrade()) return answer("get_orders", request, {}, kNotAuthenticated);
    listing_ = true;
    viaEngine(
        [user = user_](engine::Engine& engine) {
          engine::OrderFilter filter;
          filter.userId = user;
          filter.openOnly = true;
          return engine.orders(filter);
        },
        [request = std::move(request)](Session& self, std::vector<engine::OrderInfo> orders) {
          self.listing_ = false;
          json::Array list;
          list.reserve(orders.size());
          for (const auto& order : orders) list.push_back(orderJson(order));
          std::string outcome = std::to_string(list.size()) + " orders";
          self.answer("get_orders", request, json::Record{{"orders", std::move(list)}}, {}, outcome);
        });
  }

  void getPositions(Request request) {
    if (!mayTrade()) return answer("get_positions", request, {}, kNotAuthenticated);
    viaEngine([user = user_](engine::Engine& engine) { return engine.positions(user); },
              [request = std::move(request)](Session& self, std::vector<engine::PositionInfo> positions) {
                json::Array list;
                list.reserve(positions.size());
                for (const auto& position : positions) list.push_back(positionJson(position));
                std::string outcome = std::to_string(list.size()) + " positions";
                self.answer("get_positions", request, json::Record{{"positions", std::move(list)}}, {}, outcome);
              });
  }

  // Not answered as such: each known book answers with its snapshot push.
  void subscribe(const json::Object& object, const Request& request) {
    auto symbols = parseSymbols(member(object, "symbols"));
    if (!symbols) return answer("subscribe", request, {}, symbols.error().message);
    for (const std::string& symbol : *symbols) {
      if (std::find(core_.markets.begin(), core_.markets.end(), symbol) == core_.markets.end()) {
        answer("subscribe", request, {}, "unknown symbol: " + symbol);
        continue;
      }
      if (std::find(symbols_.begin(), symbols_.end(), symbol) == symbols_.end()) symbols_.push_back(symbol);
      core_.hub.subscribe(symbol, this);
      if (core_.options.verbose) writeLogLine("ws " + remote_, request.user, request.shown, "subscribed " + symbol);
    }
  }

  // A failure when error is not empty; outcome says what succeeded.
  void answer(std::string_view type, const Request& request, json::Record data, std::string_view error,
              std::string_view outcome = "ok") {
    if (core_.options.verbose) {
      writeLogLine("ws " + remote_, request.user, request.shown,
                   error.empty() ? std::string(outcome) : "error: " + std::string(error));
    }
    enqueue(std::make_shared<const std::string>(encodeEnvelope(type, &request.id, std::move(data), error)), false);
  }

  // Answers are bounded by the in-flight limit and the one listing at a
  // time; pushes are not, so a connection too far behind on them is
  // closed: past its own limit, or past its share while the node is over
  // its budget.
  void enqueue(Message message, bool isPush) {
    if (closing_) return;
    if (isPush && (queuedBytes_ > core_.limits.pushQueueLimit || core_.overBudget(queuedBytes_, message->size()))) {
      return closeWith(websocket::close_code::policy_error, "too far behind: pushes not read");
    }
    addQueued(message->size());
    queue_.push_back(std::move(message));
    if (!writing_) doWrite();
  }

  void addQueued(size_t bytes) {
    queuedBytes_ += bytes;
    core_.addUnwritten(bytes);
  }

  void removeQueued(size_t bytes) {
    queuedBytes_ -= bytes;
    core_.removeUnwritten(bytes);
  }

  void doWrite() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) { self->onWrite(ec); });
  }

  void onWrite(beast::error_code ec) {
    writing_ = false;
    removeQueued(queue_.front()->size());
    queue_.pop_front();
    if (ec) {
      // The read side notices the broken connection and finishes.
      dropQueue();
      closing_ = true;
      return;
    }
    if (closing_) {
      if (!closeStarted_) doClose();
      return;
    }
    if (!queue_.empty()) doWrite();
    continueRequests();
  }

  void dropQueue() {
    // The message being written stays until its write completes.
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      removeQueued(queue_.back()->size());
      queue_.pop_back();
    }
  }

  void closeWith(websocket::close_code code, std::string reason) {
    if (closing_ || finished_) return;
    closing_ = true;
    closeReason_ = websocket::close_reason(code, reason);
    dropQueue();
    // A peer that reads nothing never lets a write or the handshake end.
    closeTimer_.expires_after(core_.limits.closeGrace);
    closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->dropSocket();
    });
    if (!writing_) doClose();
  }

  void doClose() {
    closeStarted_ = true;
    ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  void dropSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    closing_ = true;
    closeTimer_.cancel();
    dropQueue();
    for (const std::string& symbol : symbols_) core_.hub.unsubscribe(symbol, this);
    symbols_.clear();
    dropSocket();
  }

  static constexpr std::string_view kNotAuthenticated = "not authenticated: send auth first";

  ServerCore& core_;
  std::string remote_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  net::steady_timer closeTimer_;
  std::deque<Message> queue_;
  size_t queuedBytes_ = 0;
  size_t inflight_ = 0;
  bool reading_ = false;
  bool listing_ = false;               // a get_orders is under way: its answer may be large
  std::optional<json::Value> parked_;  // read, not yet started
  bool writing_ = false;
  bool accepted_ = false;
  bool closing_ = false;
  bool closeStarted_ = false;
  bool finished_ = false;
  websocket::close_reason closeReason_;
  std::string user_ = kDefaultUser;
  bool authenticated_ = false;
  std::vector<std::string> symbols_;
};

}  // namespace

void startSession(ServerCore& core, tcp::socket socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<Session>(core, std::move(socket))->start();
}

}  // namespace node::ws
