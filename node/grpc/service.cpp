#include "node/grpc/service.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/output.h"
#include "node/grpc/answer_budget.h"
#include "node/grpc/convert.h"
#include "node/log/request_log.h"

namespace node::rpc {
namespace {

const std::string kDefaultUser = "default";
const std::string kAnswersUnsent =
    "the node holds too many answers that their clients have not read; read them or ask again later";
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

// A call whose answer may be large: its bytes count against the node's
// budget until gRPC is done with the call.
class AnswerReactor final : public ::grpc::ServerUnaryReactor {
 public:
  explicit AnswerReactor(AnswerBudget& budget) : budget_(budget) {}
  // A filled answer that does not fit is emptied, its memory given back
  // at once (Clear would keep it for reuse until the refusal is sent),
  // and the call refused.
  template <class Answer>
  ::grpc::Status admit(Answer& answer) {
    int64_t weight = static_cast<int64_t>(answer.ByteSizeLong()) + 1;
    if (!budget_.take(weight)) {
      Answer().Swap(&answer);
      return ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, kAnswersUnsent);
    }
    weight_ = weight;
    return ::grpc::Status::OK;
  }
  void OnDone() override {
    budget_.give(weight_);
    delete this;
  }

 private:
  AnswerBudget& budget_;
  int64_t weight_ = 0;
};

// A stream fed by an engine subscription. The engine thread offers each
// message; at most one write is outstanding, the rest wait in a bounded
// queue. The stream itself and every message not yet written count
// against the node's answer budget: the first message (an order book's
// snapshot) and any that would queue behind another must fit, one to a
// stream that keeps up always goes. Deletes itself when gRPC is done
// with it.
template <class Message>
class EngineStream final : public ::grpc::ServerWriteReactor<Message>, public StreamBase {
 public:
  EngineStream(engine::SharedEngine& engine, StreamRegistry& registry, AnswerBudget& budget, const NodeLimits& limits)
      : engine_(engine), registry_(registry), budget_(budget), limit_(limits.streamQueueLimit) {
    // The client learns that the stream is open before the first update.
    this->StartSendInitialMetadata();
    if (!registry_.add(this)) {
      refusal_ = ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "node shutting down");
    } else if (budget_.take(limits.grpcStreamWeight)) {
      held_ = limits.grpcStreamWeight;
      return;
    } else {
      refusal_ = ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, kAnswersUnsent);
    }
    end(refusal_);
  }

  // OK unless the stream was ended as it opened; it then needs no
  // subscription.
  const ::grpc::Status& refusal() const { return refusal_; }

  // Before the reactor is handed back to gRPC, so OnDone cannot run first.
  void attach(uint64_t subscription) { subscription_.store(subscription); }

  void offer(Message message) {
    const int64_t weight = static_cast<int64_t>(message.ByteSizeLong());
    std::unique_lock lock(mutex_);
    if (finishing_) return;
    if (writing_ && queue_.size() >= limit_) {
      lock.unlock();
      return end(::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "stream reader too slow"));
    }
    if (!first_ && !writing_) {
      budget_.force(weight);
    } else if (!budget_.take(weight, held_)) {
      lock.unlock();
      return end(::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, kAnswersUnsent));
    }
    first_ = false;
    held_ += weight;
    if (writing_) {
      queue_.push_back({std::move(message), weight});
      return;
    }
    writing_ = true;
    current_ = std::move(message);
    currentWeight_ = weight;
    lock.unlock();
    this->StartWrite(&current_);
  }

  void end(::grpc::Status status) override {
    std::unique_lock lock(mutex_);
    if (finishing_) return;
    finishing_ = true;
    for (const Queued& queued : queue_) release(queued.weight);
    queue_.clear();
    lock.unlock();
    // Allowed with a write outstanding: the status follows it.
    this->Finish(std::move(status));
  }

  void OnWriteDone(bool ok) override {
    std::unique_lock lock(mutex_);
    writing_ = false;
    release(currentWeight_);
    currentWeight_ = 0;
    if (finishing_) return;
    if (!ok) {
      lock.unlock();
      return end(::grpc::Status(::grpc::StatusCode::CANCELLED, "stream broken"));
    }
    if (queue_.empty()) return;
    writing_ = true;
    current_ = std::move(queue_.front().message);
    currentWeight_ = queue_.front().weight;
    queue_.pop_front();
    lock.unlock();
    this->StartWrite(&current_);
  }

  void OnCancel() override { end(::grpc::Status::CANCELLED); }

  void OnDone() override {
    uint64_t subscription = subscription_.exchange(0);
    if (subscription != 0) engine_.unsubscribe(subscription);
    registry_.remove(this);
    {
      std::lock_guard lock(mutex_);
      budget_.give(held_);
    }
    delete this;
  }

 private:
  struct Queued {
    Message message;
    int64_t weight;
  };

  // With mutex_ held.
  void release(int64_t weight) {
    budget_.give(weight);
    held_ -= weight;
  }

  engine::SharedEngine& engine_;
  StreamRegistry& registry_;
  AnswerBudget& budget_;
  const size_t limit_;
  std::atomic<uint64_t> subscription_{0};
  std::mutex mutex_;
  bool writing_ = false;       // guarded by mutex_
  bool finishing_ = false;     // guarded by mutex_
  bool first_ = true;          // guarded by mutex_
  int64_t held_ = 0;           // of the budget; guarded by mutex_
  Message current_;            // the message being written
  int64_t currentWeight_ = 0;  // guarded by mutex_
  std::deque<Queued> queue_;
  ::grpc::Status refusal_;
};

}  // namespace

NodeService::NodeService(engine::SharedEngine& engine, ServiceOptions options, const NodeLimits& limits)
    : engine_(engine),
      options_(std::move(options)),
      limits_(limits),
      started_(std::chrono::steady_clock::now()),
      streams_(std::make_unique<StreamRegistry>()),
      answers_(std::make_unique<AnswerBudget>(limits.unsentAnswerBytes)) {}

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
  // The engine runs inline on this gRPC thread; Finish outside its lock.
  std::string outcome = "ok";
  ::grpc::Status status = engine_.call([&](engine::Engine& engine) { return work(engine, outcome); });
  log(call, status, outcome);
  reactor->Finish(std::move(status));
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
  auto* reactor = new AnswerReactor(*answers_);
  return forUser(
      context, describe(context, "GetOrders", request->user_id().empty() ? "*" : request->user_id(), *request),
      [this, reactor, request, response](engine::Engine& engine, std::string& outcome) {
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
        // No answer is unbounded: at most the newest maxOrdersPerAnswer.
        const int32_t most = limits_.maxOrdersPerAnswer;
        filter.limit = request->limit() > 0 ? std::min(request->limit(), most) : most;
        auto orders = engine.orders(filter);
        response->mutable_orders()->Reserve(static_cast<int>(orders.size()));
        for (const auto& order : orders) fill(*response->add_orders(), order);
        outcome = std::to_string(orders.size()) + " orders";
        return reactor->admit(*response);
      },
      reactor);
}

::grpc::ServerUnaryReactor* NodeService::GetOrderBook(::grpc::CallbackServerContext* context,
                                                      const doded::GetOrderBookRequest* request,
                                                      doded::OrderBook* response) {
  auto* reactor = new AnswerReactor(*answers_);
  return onEngine(
      context, describe(context, "GetOrderBook", "-", *request),
      [reactor, request, response](engine::Engine& engine, std::string&) {
        auto book = engine.book(request->symbol(), request->depth());
        if (!book) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, book.error().message);
        fill(*response, *book, request->depth());
        return reactor->admit(*response);
      },
      reactor);
}

::grpc::ServerUnaryReactor* NodeService::GetTrades(::grpc::CallbackServerContext* context,
                                                   const doded::GetTradesRequest* request,
                                                   doded::GetTradesResponse* response) {
  auto* reactor = new AnswerReactor(*answers_);
  return onEngine(
      context, describe(context, "GetTrades", "-", *request),
      [reactor, request, response](engine::Engine& engine, std::string&) {
        auto trades = engine.trades(request->symbol(), request->limit());
        if (!trades) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, trades.error().message);
        for (const auto& trade : *trades) fill(*response->add_trades(), trade);
        return reactor->admit(*response);
      },
      reactor);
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

template <class Stream, class Subscribe>
Stream* NodeService::opened(const Call& call, Stream* stream, Subscribe subscribe) const {
  if (!stream->refusal().ok()) {
    log(call, stream->refusal(), {});
    return stream;
  }
  const base::Result<uint64_t> subscription = subscribe();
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
  auto* stream = new EngineStream<doded::OrderBookUpdate>(engine_, *streams_, *answers_, limits_);
  // The first delta is the whole book: it alone is cut to the depth asked.
  int32_t depth = request->depth();
  return opened(call, stream, [&] {
    return engine_.subscribeBook(request->symbol(),
                                 [stream, depth, first = true](const engine::BookDelta& delta) mutable {
                                   doded::OrderBookUpdate update;
                                   fill(update, delta, first ? depth : 0);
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
    return engine_.subscribeTrades(request->symbol(), [stream](const engine::Trade& trade) {
      doded::Trade message;
      fill(message, trade);
      stream->offer(std::move(message));
    });
  });
}

void NodeService::endStreams() {
  streams_->endAll();
}

}  // namespace node::rpc
