#include "node/grpc/service.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/output.h"
#include "node/grpc/convert.h"
#include "node/grpc/list_budget.h"
#include "node/log/request_log.h"

namespace node::rpc {
namespace {

const std::string kDefaultUser = "default";
// As many as one user may have open.
constexpr int32_t kMaxOrdersPerAnswer = 100'000;
const std::string kListsUnsent =
    "the node holds too many order lists that their clients have not read; read them or ask again later";
const std::string kNoCredentials = "this node requires authentication, which gRPC requests cannot carry; use WebSocket";

const std::string& userOrDefault(const std::string& userId) {
  return userId.empty() ? kDefaultUser : userId;
}

}  // namespace

class StreamBase {
 public:
  virtual ~StreamBase() = default;
  virtual void end(::grpc::Status status) = 0;
};

class StreamRegistry {
 public:
  bool add(StreamBase* stream) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    streams_.insert(stream);
    return true;
  }

  void remove(StreamBase* stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(stream);
  }

  // Holding the lock keeps every listed stream alive (its OnDone waits for
  // it); recursive, should gRPC run an OnDone inline.
  void endAll() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::vector<StreamBase*> open(streams_.begin(), streams_.end());
    for (StreamBase* stream : open) stream->end(::grpc::Status::OK);
  }

 private:
  std::recursive_mutex mutex_;
  bool stopping_ = false;
  std::unordered_set<StreamBase*> streams_;
};

namespace {

// A GetOrders call: what its answer holds counts against the node's
// budget until gRPC is done with the call.
class ListReactor final : public ::grpc::ServerUnaryReactor {
 public:
  explicit ListReactor(ListBudget& budget) : budget_(budget) {}
  bool take(int64_t weight) {
    if (!budget_.take(weight)) return false;
    weight_ = weight;
    return true;
  }
  void OnDone() override {
    budget_.give(weight_);
    delete this;
  }

 private:
  ListBudget& budget_;
  int64_t weight_ = 0;
};

// A stream fed by an engine subscription. The engine thread offers each
// message; at most one write is outstanding, the rest wait in a bounded
// queue. Deletes itself when gRPC is done with it.
template <class Message>
class EngineStream final : public ::grpc::ServerWriteReactor<Message>, public StreamBase {
 public:
  EngineStream(engine::EngineThread& engine, StreamRegistry& registry, size_t limit)
      : engine_(engine), registry_(registry), limit_(limit) {
    // The client learns that the stream is open before the first update.
    this->StartSendInitialMetadata();
    if (!registry_.add(this)) end(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "node shutting down"));
  }

  // Before the reactor is handed back to gRPC, so OnDone cannot run first.
  void attach(uint64_t subscription) { subscription_.store(subscription); }

  void offer(Message message) {
    std::unique_lock lock(mutex_);
    if (finishing_) return;
    if (writing_) {
      if (queue_.size() >= limit_) {
        lock.unlock();
        return end(::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "stream reader too slow"));
      }
      queue_.push_back(std::move(message));
      return;
    }
    writing_ = true;
    current_ = std::move(message);
    lock.unlock();
    this->StartWrite(&current_);
  }

  void end(::grpc::Status status) override {
    std::unique_lock lock(mutex_);
    if (finishing_) return;
    finishing_ = true;
    queue_.clear();
    lock.unlock();
    // Allowed with a write outstanding: the status follows it.
    this->Finish(std::move(status));
  }

  void OnWriteDone(bool ok) override {
    std::unique_lock lock(mutex_);
    writing_ = false;
    if (finishing_) return;
    if (!ok) {
      lock.unlock();
      return end(::grpc::Status(::grpc::StatusCode::CANCELLED, "stream broken"));
    }
    if (queue_.empty()) return;
    writing_ = true;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    this->StartWrite(&current_);
  }

  void OnCancel() override { end(::grpc::Status::CANCELLED); }

  void OnDone() override {
    uint64_t subscription = subscription_.exchange(0);
    if (subscription != 0) engine_.unsubscribe(subscription);
    registry_.remove(this);
    delete this;
  }

 private:
  engine::EngineThread& engine_;
  StreamRegistry& registry_;
  const size_t limit_;
  std::atomic<uint64_t> subscription_{0};
  std::mutex mutex_;
  bool writing_ = false;    // guarded by mutex_
  bool finishing_ = false;  // guarded by mutex_
  Message current_;         // the message being written
  std::deque<Message> queue_;
};

}  // namespace

NodeService::NodeService(engine::EngineThread& engine, ServiceOptions options)
    : engine_(engine),
      options_(std::move(options)),
      started_(std::chrono::steady_clock::now()),
      streams_(std::make_unique<StreamRegistry>()),
      lists_(std::make_unique<ListBudget>(options_.unsentListBudget)) {}

NodeService::~NodeService() = default;

NodeService::Call NodeService::describe(::grpc::CallbackServerContext* context, const char* method, std::string user,
                                        const google::protobuf::Message& request) const {
  Call call;
  if (!options_.verbose) return call;
  call.origin = "grpc " + context->peer();
  call.user = std::move(user);
  call.shown = std::string(method) + " " + request.ShortDebugString();
  return call;
}

void NodeService::log(const Call& call, const ::grpc::Status& status, std::string_view outcome) const {
  if (!options_.verbose) return;
  writeLogLine(call.origin, call.user, call.shown,
               status.ok() ? std::string(outcome) : "error: " + status.error_message());
}

template <class Work>
::grpc::ServerUnaryReactor* NodeService::onEngine(::grpc::CallbackServerContext* context, Call call, Work work,
                                                  ::grpc::ServerUnaryReactor* reactor) {
  if (reactor == nullptr) reactor = context->DefaultReactor();
  // The request and the answer stay valid until Finish.
  engine_.post([this, reactor, call = std::move(call), work = std::move(work)](engine::Engine& engine) mutable {
    std::string outcome = "ok";
    ::grpc::Status status = work(engine, outcome);
    log(call, status, outcome);
    reactor->Finish(std::move(status));
  });
  return reactor;
}

template <class Work>
::grpc::ServerUnaryReactor* NodeService::forUser(::grpc::CallbackServerContext* context, Call call, Work work,
                                                 ::grpc::ServerUnaryReactor* reactor) {
  if (!options_.credentialsRequired) return onEngine(context, std::move(call), std::move(work), reactor);
  ::grpc::Status refused(::grpc::StatusCode::UNAUTHENTICATED, kNoCredentials);
  log(call, refused, {});
  if (reactor == nullptr) reactor = context->DefaultReactor();
  reactor->Finish(std::move(refused));
  return reactor;
}

::grpc::ServerUnaryReactor* NodeService::PlaceOrder(::grpc::CallbackServerContext* context,
                                                    const doded::PlaceOrderRequest* request,
                                                    doded::PlaceOrderResponse* response) {
  Call call = describe(context, "PlaceOrder", userOrDefault(request->user_id()), *request);
  if (options_.verbose) call.shown = "PlaceOrder " + orderText(toEngine(*request, {}));
  return forUser(context, std::move(call), [request, response](engine::Engine& engine, std::string& outcome) {
    engine::PlaceResult result = engine.place(toEngine(*request, userOrDefault(request->user_id())));
    outcome = placeOutcome(result);
    response->set_order_id(result.orderId);
    response->set_status(static_cast<doded::OrderStatus>(result.status));
    response->set_message(result.message);
    return ::grpc::Status::OK;
  });
}

::grpc::ServerUnaryReactor* NodeService::CancelOrder(::grpc::CallbackServerContext* context,
                                                     const doded::CancelOrderRequest* request,
                                                     doded::CancelOrderResponse* response) {
  return forUser(context, describe(context, "CancelOrder", userOrDefault(request->user_id()), *request),
                 [request, response](engine::Engine& engine, std::string& outcome) {
                   engine::CancelResult result = engine.cancel(request->order_id(), userOrDefault(request->user_id()));
                   response->set_success(result.ok);
                   response->set_message(result.ok && result.message.empty() ? "order cancelled" : result.message);
                   outcome = response->message();
                   return ::grpc::Status::OK;
                 });
}

::grpc::ServerUnaryReactor* NodeService::GetOrder(::grpc::CallbackServerContext* context,
                                                  const doded::GetOrderRequest* request, doded::Order* response) {
  return forUser(context, describe(context, "GetOrder", "-", *request),
                 [request, response](engine::Engine& engine, std::string&) {
                   auto order = engine.order(request->order_id());
                   if (!order) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, order.error().message);
                   fill(*response, *order);
                   return ::grpc::Status::OK;
                 });
}

::grpc::ServerUnaryReactor* NodeService::GetOrders(::grpc::CallbackServerContext* context,
                                                   const doded::GetOrdersRequest* request,
                                                   doded::GetOrdersResponse* response) {
  auto* reactor = new ListReactor(*lists_);
  return forUser(
      context, describe(context, "GetOrders", request->user_id().empty() ? "*" : request->user_id(), *request),
      [reactor, request, response](engine::Engine& engine, std::string& outcome) {
        engine::OrderFilter filter;
        filter.userId = request->user_id();
        filter.symbol = request->symbol();
        // OPEN is also what an unset status reads as: it asks for the open
        // orders, partly filled ones included.
        if (request->status() == doded::OPEN) {
          filter.openOnly = true;
        } else {
          filter.status = static_cast<engine::OrderStatus>(request->status());
        }
        // No answer is unbounded: at most the newest kMaxOrdersPerAnswer.
        filter.limit = request->limit() > 0 ? std::min(request->limit(), kMaxOrdersPerAnswer) : kMaxOrdersPerAnswer;
        auto orders = engine.orders(filter);
        if (!reactor->take(static_cast<int64_t>(orders.size()) + 1)) {
          return ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, kListsUnsent);
        }
        response->mutable_orders()->Reserve(static_cast<int>(orders.size()));
        for (const auto& order : orders) fill(*response->add_orders(), order);
        outcome = std::to_string(orders.size()) + " orders";
        return ::grpc::Status::OK;
      },
      reactor);
}

::grpc::ServerUnaryReactor* NodeService::GetOrderBook(::grpc::CallbackServerContext* context,
                                                      const doded::GetOrderBookRequest* request,
                                                      doded::OrderBook* response) {
  return onEngine(context, describe(context, "GetOrderBook", "-", *request),
                  [request, response](engine::Engine& engine, std::string&) {
                    auto book = engine.book(request->symbol(), request->depth());
                    if (!book) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, book.error().message);
                    fill(*response, *book, request->depth());
                    return ::grpc::Status::OK;
                  });
}

::grpc::ServerUnaryReactor* NodeService::GetTrades(::grpc::CallbackServerContext* context,
                                                   const doded::GetTradesRequest* request,
                                                   doded::GetTradesResponse* response) {
  return onEngine(context, describe(context, "GetTrades", "-", *request),
                  [request, response](engine::Engine& engine, std::string&) {
                    auto trades = engine.trades(request->symbol(), request->limit());
                    if (!trades) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, trades.error().message);
                    for (const auto& trade : *trades) fill(*response->add_trades(), trade);
                    return ::grpc::Status::OK;
                  });
}

::grpc::ServerUnaryReactor* NodeService::GetBalance(::grpc::CallbackServerContext* context,
                                                    const doded::GetBalanceRequest* request, doded::Balance* response) {
  return forUser(context, describe(context, "GetBalance", userOrDefault(request->user_id()), *request),
                 [request, response](engine::Engine& engine, std::string&) {
                   engine::Balance balance = engine.balance(userOrDefault(request->user_id()), request->asset());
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
                 [request, response](engine::Engine& engine, std::string&) {
                   for (const auto& position : engine.positions(userOrDefault(request->user_id()))) {
                     fill(*response->add_positions(), position);
                   }
                   return ::grpc::Status::OK;
                 });
}

::grpc::ServerUnaryReactor* NodeService::GetNodeInfo(::grpc::CallbackServerContext* context,
                                                     const doded::GetNodeInfoRequest* request,
                                                     doded::NodeInfo* response) {
  int64_t uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  return onEngine(context, describe(context, "GetNodeInfo", "-", *request),
                  [this, uptime, response](engine::Engine& engine, std::string&) {
                    engine::Stats stats = engine.stats();
                    response->set_node_id(options_.nodeId);
                    response->set_version(options_.version);
                    response->set_network("sandbox");
                    response->set_block_height(stats.sequence);
                    response->set_order_count(stats.orders);
                    response->set_trade_count(stats.trades);
                    response->set_uptime(uptime);
                    response->set_syncing(false);
                    for (const auto& market : engine.markets()) response->add_supported_markets(market);
                    return ::grpc::Status::OK;
                  });
}

// These two need no engine: answered on the gRPC thread at once.
::grpc::ServerUnaryReactor* NodeService::GetPeers(::grpc::CallbackServerContext* context,
                                                  const doded::GetPeersRequest* request, doded::GetPeersResponse*) {
  log(describe(context, "GetPeers", "-", *request), ::grpc::Status::OK, "0 peers");
  ::grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(::grpc::Status::OK);  // a sandbox node has no peers
  return reactor;
}

::grpc::ServerUnaryReactor* NodeService::Ping(::grpc::CallbackServerContext* context, const doded::PingRequest* request,
                                              doded::PingResponse* response) {
  log(describe(context, "Ping", "-", *request), ::grpc::Status::OK, "pong");
  response->set_timestamp(request->timestamp());
  response->set_message("pong");
  ::grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(::grpc::Status::OK);
  return reactor;
}

template <class Stream>
Stream* NodeService::opened(const Call& call, Stream* stream, const base::Result<uint64_t>& subscription) const {
  if (!subscription) {
    ::grpc::Status notFound(::grpc::StatusCode::NOT_FOUND, subscription.error().message);
    log(call, notFound, {});
    stream->end(std::move(notFound));
  } else {
    log(call, ::grpc::Status::OK, "stream opened");
    stream->attach(*subscription);
  }
  return stream;
}

::grpc::ServerWriteReactor<doded::OrderBookUpdate>* NodeService::StreamOrderBook(
    ::grpc::CallbackServerContext* context, const doded::StreamOrderBookRequest* request) {
  Call call = describe(context, "StreamOrderBook", "-", *request);
  auto* stream = new EngineStream<doded::OrderBookUpdate>(engine_, *streams_, options_.streamQueueLimit);
  // The first delta is the whole book: it alone is cut to the depth asked.
  int32_t depth = request->depth();
  auto subscription =
      engine_.subscribeBook(request->symbol(), [stream, depth, first = true](const engine::BookDelta& delta) mutable {
        doded::OrderBookUpdate update;
        fill(update, delta, first ? depth : 0);
        first = false;
        stream->offer(std::move(update));
      });
  return opened(call, stream, subscription);
}

::grpc::ServerWriteReactor<doded::Trade>* NodeService::StreamTrades(::grpc::CallbackServerContext* context,
                                                                    const doded::StreamTradesRequest* request) {
  Call call = describe(context, "StreamTrades", "-", *request);
  auto* stream = new EngineStream<doded::Trade>(engine_, *streams_, options_.streamQueueLimit);
  auto subscription = engine_.subscribeTrades(request->symbol(), [stream](const engine::Trade& trade) {
    doded::Trade message;
    fill(message, trade);
    stream->offer(std::move(message));
  });
  return opened(call, stream, subscription);
}

void NodeService::endStreams() {
  streams_->endAll();
}

}  // namespace node::rpc
