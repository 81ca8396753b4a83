/*
 * Serves the node's RPCs on gRPC's callback API, running work inside the shared engine and copying
 * the results into wire messages. Most unary handlers pass a lambda to answer(), or to forUser()
 * for a user's own data, which refuses the call where credentials are required. The lambda gives
 * the status, which is logged before the reactor is finished. Lists and books are weighed against
 * a budget shared by the whole service, while streams go through opened(), which subscribes them
 * to the engine and hands them their subscription.
 */
#include "node/grpc/service.h"

#include <algorithm>
#include <vector>

#include "node/grpc/answer_budget.h"
#include "node/grpc/answer_reactor.h"
#include "node/grpc/convert.h"
#include "node/grpc/streams.h"
#include "node/log/request_log.h"

namespace node::rpc {
namespace {

// Held as a string, so that userOrDefault can return a reference without building one for each
// call.
const std::string kDefaultUser = engine::kDefaultUser;
const std::string kNoCredentials = "this node requires authentication, which gRPC requests cannot carry; use WebSocket";

// The result refers to the argument or to the constant, so it must not outlive the string passed
// in.
const std::string& userOrDefault(const std::string& userId) {
  return userId.empty() ? kDefaultUser : userId;
}

// Both spellings of the default account count, so "" and "default" take the same path by interned
// id.
bool isDefaultUser(const std::string& userId) {
  return userId.empty() || userId == kDefaultUser;
}

}  // namespace

// The default user is interned once, so its orders and cancels can go by id. This already uses
// call(), so the engine must be able to take calls before the service is built.
NodeService::NodeService(engine::SharedEngine& engine, ServiceOptions options, const NodeLimits& limits)
    : engine_(engine),
      options_(std::move(options)),
      limits_(limits),
      started_(std::chrono::steady_clock::now()),
      defaultUser_(engine.call([](engine::Engine& e) { return e.internUser(kDefaultUser); })),
      streams_(std::make_unique<StreamRegistry>()),
      answers_(std::make_unique<AnswerBudget>(limits.unsentAnswerBytes)) {}

// Defined here, where StreamRegistry and AnswerBudget are complete types, as their unique_ptrs
// need in order to delete them.
NodeService::~NodeService() = default;

NodeService::Call NodeService::describe(::grpc::CallbackServerContext* context, const char* method,
                                        std::string_view user, const google::protobuf::Message& request) const {
  Call call;
  // Printing a whole request is costly, so an unlogged call carries empty texts. log() tests the
  // same flag, so they are not written.
  if (!options_.verbose) return call;
  call.origin = "grpc " + context->peer();
  call.user = std::string(user);
  call.shown = std::string(method) + " " + request.ShortDebugString();
  return call;
}

void NodeService::log(const Call& call, const ::grpc::Status& status, std::string_view outcome) const {
  if (!options_.verbose) return;
  log::writeLogLine(call.origin, call.user, call.shown,
                    status.ok() ? std::string(outcome) : "error: " + status.error_message());
}

// Runs the work on the calling thread and finishes the call before returning, so the work must
// have filled the response by the time it gives its status. A handler passes its own reactor only
// if it needs one, as for a weighed answer; otherwise the context's default serves.
template <class Work>
::grpc::ServerUnaryReactor* NodeService::answer(::grpc::CallbackServerContext* context, const Call& call, Work work,
                                                ::grpc::ServerUnaryReactor* reactor) {
  if (reactor == nullptr) reactor = context->DefaultReactor();
  // Only a logged call needs its outcome's text: unlogged, no string is made.
  std::string outcome;
  // The value for work that sets nothing; with a failed status the log shows the error instead.
  if (options_.verbose) outcome = "ok";
  ::grpc::Status status = work(outcome);
  // Logged before Finish, which takes the status by move.
  log(call, status, outcome);
  reactor->Finish(std::move(status));
  return reactor;
}

// Lets the work run only where no credentials are required. Otherwise the call is refused before
// the engine is asked.
template <class Work>
::grpc::ServerUnaryReactor* NodeService::forUser(::grpc::CallbackServerContext* context, const Call& call, Work work,
                                                 ::grpc::ServerUnaryReactor* reactor) {
  if (!options_.credentialsRequired) return answer(context, call, std::move(work), reactor);
  ::grpc::Status refused(::grpc::StatusCode::UNAUTHENTICATED, kNoCredentials);
  log(call, refused, {});
  // A reactor that the handler has already made must be finished here too, since it is deleted in
  // OnDone. Its weight is still 0 then, so the budget is unchanged.
  if (reactor == nullptr) reactor = context->DefaultReactor();
  reactor->Finish(std::move(refused));
  return reactor;
}

::grpc::ServerUnaryReactor* NodeService::PlaceOrder(::grpc::CallbackServerContext* context,
                                                    const doded::PlaceOrderRequest* request,
                                                    doded::PlaceOrderResponse* response) {
  Call call = describe(context, "PlaceOrder", userOrDefault(request->user_id()), *request);
  if (options_.verbose) call.shown = "PlaceOrder " + log::orderText(toEngine(*request));
  return forUser(context, call, [this, request, response](std::string& outcome) {
    engine::OrderRequest order = toEngine(*request);
    const std::string& user = request->user_id();
    // The market lookup and the placing share one turn of the engine.
    const engine::PlaceResult result = engine_.call([&](engine::Engine& engine) {
      if (isDefaultUser(user)) {
        // With the user interned and the market found, both go by id and order.userId stays empty.
        if (auto market = engine.findMarket(order.symbol)) return engine.place(order, *market, defaultUser_);
      }
      // Other users go by name, so that an order the engine refuses
      // interns nobody; an unknown market too, for the engine's refusal.
      order.userId = userOrDefault(user);
      return engine.place(order);
    });
    if (options_.verbose) outcome = log::placeOutcome(result);
    // A refusal by the engine is still an OK call: the response then carries id 0, the status
    // REJECTED and the reason as its message.
    response->set_order_id(result.orderId);
    response->set_status(static_cast<doded::OrderStatus>(result.status));
    const std::string_view message = result.message;
    response->set_message(message.data(), message.size());
    return ::grpc::Status::OK;
  });
}

::grpc::ServerUnaryReactor* NodeService::CancelOrder(::grpc::CallbackServerContext* context,
                                                     const doded::CancelOrderRequest* request,
                                                     doded::CancelOrderResponse* response) {
  return forUser(context, describe(context, "CancelOrder", userOrDefault(request->user_id()), *request),
                 [this, request, response](std::string& outcome) {
                   const std::string& user = request->user_id();
                   const engine::CancelResult result = engine_.call([&](engine::Engine& engine) {
                     // An empty id does not reach the call by name below: it counts as the default
                     // user.
                     if (isDefaultUser(user)) return engine.cancel(request->order_id(), defaultUser_);
                     return engine.cancel(request->order_id(), user);
                   });
                   response->set_success(result.ok);
                   // The fixed text fills in only for a success without a message; a failure keeps
                   // the engine's text, even an empty one.
                   response->set_message(result.ok && result.message.empty() ? "order cancelled" : result.message);
                   outcome = response->message();
                   return ::grpc::Status::OK;
                 });
}

::grpc::ServerUnaryReactor* NodeService::GetOrder(::grpc::CallbackServerContext* context,
                                                  const doded::GetOrderRequest* request, doded::Order* response) {
  return forUser(context, describe(context, "GetOrder", "-", *request), [this, request, response](std::string&) {
    // One order is small: it is not weighed, and the response is filled after the engine's turn.
    const auto order = engine_.call([&](engine::Engine& engine) { return engine.order(request->order_id()); });
    if (!order) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, order.error().message);
    fill(*response, *order);
    return ::grpc::Status::OK;
  });
}

// The answers that count against the budget are filled and admitted
// inside call(), one at a time as before: a list is built in the engine's
// turn and weighed before any other is, so concurrent calls never hold
// more than one unweighed list. They are still finished after call().

::grpc::ServerUnaryReactor* NodeService::GetOrders(::grpc::CallbackServerContext* context,
                                                   const doded::GetOrdersRequest* request,
                                                   doded::GetOrdersResponse* response) {
  // The reactor deletes itself in OnDone, so each path from here must reach Finish, the refusal in
  // forUser included.
  auto* reactor = new AnswerReactor(*answers_);
  return forUser(
      context, describe(context, "GetOrders", request->user_id().empty() ? "*" : request->user_id(), *request),
      [this, reactor, request, response](std::string& outcome) {
        engine::OrderFilter filter;
        filter.userId = request->user_id();
        filter.symbol = request->symbol();
        // OPEN is also what an unset status reads as: it asks for the open
        // orders, partly filled ones included.
        if (request->status() == doded::OPEN) {
          filter.openOnly = true;
        } else {
          // Any other status is matched alone: PARTIAL leaves out open orders that have not
          // traded, whereas OPEN above brings both.
          filter.status = static_cast<engine::OrderStatus>(request->status());
        }
        // No answer is unbounded: at most the newest maxOrdersPerAnswer.
        const int32_t most = limits_.maxOrdersPerAnswer;
        // With a cap of 1000, a limit of 50 stays 50, 5000 becomes 1000, and 0 or -5, read as not
        // given, becomes 1000 as well.
        filter.limit = request->limit() > 0 ? std::min(request->limit(), most) : most;
        return engine_.call([&](engine::Engine& engine) {
          auto orders = engine.orders(filter);
          response->mutable_orders()->Reserve(static_cast<int>(orders.size()));
          for (const auto& order : orders) fill(*response->add_orders(), order);
          // Taken before admit(), which may refuse the answer and empty it; the log then shows the
          // refusal in place of the count.
          outcome = std::to_string(orders.size()) + " orders";
          return reactor->admit(*response);
        });
      },
      reactor);
}

::grpc::ServerUnaryReactor* NodeService::GetOrderBook(::grpc::CallbackServerContext* context,
                                                      const doded::GetOrderBookRequest* request,
                                                      doded::OrderBook* response) {
  auto* reactor = new AnswerReactor(*answers_);
  // A book belongs to no user, so this goes through answer() and works even where credentials are
  // required.
  return answer(
      context, describe(context, "GetOrderBook", "-", *request),
      [this, reactor, request, response](std::string&) {
        return engine_.call([&](engine::Engine& engine) {
          auto book = engine.book(request->symbol(), request->depth());
          // Nothing has been admitted on this path, so the reactor's weight is 0 and OnDone gives
          // nothing back.
          if (!book) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, book.error().message);
          // The depth is applied here whatever book() returned: a positive one bounds each side of
          // the answer.
          fill(*response, *book, request->depth());
          return reactor->admit(*response);
        });
      },
      reactor);
}

::grpc::ServerUnaryReactor* NodeService::GetTrades(::grpc::CallbackServerContext* context,
                                                   const doded::GetTradesRequest* request,
                                                   doded::GetTradesResponse* response) {
  auto* reactor = new AnswerReactor(*answers_);
  return answer(
      context, describe(context, "GetTrades", "-", *request),
      [this, reactor, request, response](std::string&) {
        return engine_.call([&](engine::Engine& engine) {
          auto trades = engine.trades(request->symbol(), request->limit());
          if (!trades) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, trades.error().message);
          // The whole list is filled before it is weighed, as admit() measures the finished
          // message. The names in a trade are views, which fill copies into the response.
          for (const auto& trade : *trades) fill(*response->add_trades(), trade);
          return reactor->admit(*response);
        });
      },
      reactor);
}

::grpc::ServerUnaryReactor* NodeService::GetBalance(::grpc::CallbackServerContext* context,
                                                    const doded::GetBalanceRequest* request, doded::Balance* response) {
  return forUser(context, describe(context, "GetBalance", userOrDefault(request->user_id()), *request),
                 [this, request, response](std::string&) {
                   const engine::Balance balance = engine_.call([&](engine::Engine& engine) {
                     // The balance is asked for by name, even the default user's, so an empty id
                     // must be replaced first.
                     return engine.balance(userOrDefault(request->user_id()), request->asset());
                   });
                   response->set_asset(balance.asset);
                   response->set_available(balance.available);
                   response->set_locked(balance.locked);
                   response->set_total(balance.total);
                   return ::grpc::Status::OK;
                 });
}

::grpc::ServerUnaryReactor* NodeService::GetPositions(::grpc::CallbackServerContext* context,
                                                      const doded::GetPositionsRequest* request,
                                                      doded::GetPositionsResponse* response) {
  return forUser(context, describe(context, "GetPositions", userOrDefault(request->user_id()), *request),
                 [this, request, response](std::string&) {
                   const auto positions = engine_.call(
                       [&](engine::Engine& engine) { return engine.positions(userOrDefault(request->user_id())); });
                   // A user without positions gets an empty list and OK, not NOT_FOUND.
                   for (const auto& position : positions) fill(*response->add_positions(), position);
                   return ::grpc::Status::OK;
                 });
}

::grpc::ServerUnaryReactor* NodeService::GetNodeInfo(::grpc::CallbackServerContext* context,
                                                     const doded::GetNodeInfoRequest* request,
                                                     doded::NodeInfo* response) {
  // The steady clock keeps the uptime right when the system time is set. The cast drops fractions:
  // 59.9 seconds give 59.
  int64_t uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  return answer(context, describe(context, "GetNodeInfo", "-", *request), [this, uptime, response](std::string&) {
    engine::Stats stats;
    // The counters and the markets are read in one turn, so they describe the same state of the
    // engine.
    engine_.call([&](engine::Engine& engine) {
      stats = engine.stats();
      for (const auto& market : engine.markets()) response->add_supported_markets(market);
    });
    response->set_node_id(options_.nodeId);
    response->set_version(options_.version);
    response->set_network("sandbox");
    // The engine's sequence serves as the height: it counts accepted operations that changed
    // state, so a refused order does not raise it.
    response->set_block_height(stats.sequence);
    response->set_order_count(stats.orders);
    response->set_trade_count(stats.trades);
    response->set_uptime(uptime);
    response->set_syncing(false);
    return ::grpc::Status::OK;
  });
}

// These two need no engine: answered on the gRPC thread at once.
::grpc::ServerUnaryReactor* NodeService::GetPeers(::grpc::CallbackServerContext* context,
                                                  const doded::GetPeersRequest* request, doded::GetPeersResponse*) {
  // The answer is fixed, so the call is logged directly, without answer() and its work.
  log(describe(context, "GetPeers", "-", *request), ::grpc::Status::OK, "0 peers");
  ::grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(::grpc::Status::OK);  // a sandbox node has no peers
  return reactor;
}

::grpc::ServerUnaryReactor* NodeService::Ping(::grpc::CallbackServerContext* context, const doded::PingRequest* request,
                                              doded::PingResponse* response) {
  log(describe(context, "Ping", "-", *request), ::grpc::Status::OK, "pong");
  // Sent back unchanged, so a client can measure the round trip by its own clock alone.
  response->set_timestamp(request->timestamp());
  response->set_message("pong");
  ::grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(::grpc::Status::OK);
  return reactor;
}

// Takes the subscribing step as a callable, so that a stream refused from the start does not
// subscribe. The stream is returned on every path, since gRPC needs a reactor even for a failed
// call.
template <class Stream, class Subscribe>
Stream* NodeService::opened(const Call& call, Stream* stream, Subscribe subscribe) const {
  if (!stream->refusal().ok()) {
    log(call, stream->refusal(), {});
    return stream;
  }
  const base::Result<uint64_t> subscription = subscribe();
  if (!subscription) {
    ::grpc::Status notFound(::grpc::StatusCode::NOT_FOUND, subscription.error().message);
    // Logged first, as end() takes the status by move.
    log(call, notFound, {});
    stream->end(std::move(notFound));
  } else {
    log(call, ::grpc::Status::OK, "stream opened");
    // The id is known only once subscribe() has returned, so the stream learns it after its
    // callback is registered.
    stream->attach(*subscription);
  }
  return stream;
}

::grpc::ServerWriteReactor<doded::OrderBookUpdate>* NodeService::StreamOrderBook(
    ::grpc::CallbackServerContext* context, const doded::StreamOrderBookRequest* request) {
  Call call = describe(context, "StreamOrderBook", "-", *request);
  // Made before the subscription, whose callback captures the pointer. The subscription must not
  // call back once the stream is deleted.
  auto* stream = new EngineStream<doded::OrderBookUpdate>(engine_, *streams_, *answers_, limits_);
  // The first delta is the whole book: it alone is cut to the depth asked.
  int32_t depth = request->depth();
  return opened(call, stream, [&] {
    return engine_.subscribeBook(request->symbol(),
                                 [stream, depth, first = true](const engine::BookDelta& delta) mutable {
                                   doded::OrderBookUpdate update;
                                   // Later deltas go whole, as depth 0 keeps all levels: a cut
                                   // could drop a change or a removal and leave the client's book
                                   // wrong. With depth 10 a client first gets up to 10 levels a
                                   // side, then also changes beyond them.
                                   fill(update, delta, first ? depth : 0);
                                   // The flag lives in the callback itself, so each subscription
                                   // cuts its own first delta.
                                   first = false;
                                   stream->offer(std::move(update));
                                 });
  });
}

::grpc::ServerWriteReactor<doded::Trade>* NodeService::StreamTrades(::grpc::CallbackServerContext* context,
                                                                    const doded::StreamTradesRequest* request) {
  Call call = describe(context, "StreamTrades", "-", *request);
  auto* stream = new EngineStream<doded::Trade>(engine_, *streams_, *answers_, limits_);
  return opened(call, stream, [&] {
    // The callback keeps a bare pointer to the stream, under the same lifetime rule as for books.
    // Each stream fills a message of its own, which offer() can then take by move.
    return engine_.subscribeTrades(request->symbol(), [stream](const engine::Trade& trade) {
      doded::Trade message;
      fill(message, trade);
      stream->offer(std::move(message));
    });
  });
}

// Reaches the open streams through the registry they were given when made. The server calls this
// before Shutdown.
void NodeService::endStreams() {
  streams_->endAll();
}

}  // namespace node::rpc
