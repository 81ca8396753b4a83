// The one translation unit that instantiates the Beast WebSocket stream:
// the transport of one connection (handshake, queue, budgets, close). What
// a request does is the RequestHandler's.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/mutex.h"
#include "node/engine/engine_lock.h"
#include "node/ws/core.h"

namespace node::ws {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Message = std::shared_ptr<const std::string>;

// The outbound queue's lock is taken several times per request and held
// for a few instructions: the engine's lock serves, one atomic instruction
// each way where a std::mutex makes two library calls. A push contends
// only briefly with the connection's own thread, so a waiter spins first.
using OutLock = base::ScopedLock<engine::EngineLock>;
constexpr int kOutLockSpins = 100;

// Replies to one request whose room a connection keeps for the next: a
// subscribe naming thousands of books makes more, given back at once.
constexpr size_t kKeptReplies = 16;
// An answer's room kept for the next: the usual answers fit, a long list
// of orders is given back.
constexpr size_t kKeptRoom = 512;

// What waits to be written: a push, shared by every follower of its book,
// or an answer (the greeting too), the connection's own.
struct Outbound {
  Message shared;
  std::string own;
  bool answer = false;

  std::string_view text() const { return shared ? std::string_view(*shared) : std::string_view(own); }
};

std::string remoteText(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "?";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Runs on the one thread of its I/O context. Only the outbound queue is
// reached from other threads (pushes, made under the engine's lock
// wherever a book changed): it and what goes with it are guarded by
// outMutex_; everything else belongs to that thread.
class Session final : public Connection, public Subscriber, public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& core, IoLane& lane, tcp::socket socket)
      : core_(core), lane_(lane), ws_(std::move(socket)), closeTimer_(ws_.get_executor()) {
    lane_.connections.fetch_add(1, std::memory_order_relaxed);
    state_.origin = "ws " + remoteText(ws_.next_layer());
    registered_ = core_.add(this);
  }

  ~Session() override {
    for (const std::string& symbol : symbols_) core_.hub.unsubscribe(symbol, this);
    {
      OutLock lock(outMutex_);
      dropQueue();
    }
    core_.remove(this);
    lane_.connections.fetch_sub(1, std::memory_order_relaxed);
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
    ws_.text(true);
    net::dispatch(ws_.get_executor(), [self = shared_from_this()] {
      self->ws_.async_accept([self](beast::error_code ec) { self->onAccept(ec); });
    });
  }

  // Any thread, under the engine's lock. A session whose destructor has
  // begun (it unsubscribes there) takes nothing more.
  void push(Message message) override {
    auto self = weak_from_this().lock();
    if (!self) return;
    OutLock lock(outMutex_);
    if (closing_) return releaseLater(std::move(self));
    if (queuedBytes_ > core_.limits.pushQueueLimit || core_.overBudget(queuedBytes_, message->size())) {
      lock.unlock();
      return closeFromAnyThread(std::move(self), websocket::close_code::policy_error,
                                "too far behind: pushes not read");
    }
    addQueued(message->size());
    queue_.push_back(Outbound{std::move(message), {}, false});
    if (writing_) return;  // the write under way holds the session
    writing_ = true;
    lock.unlock();
    net::post(ws_.get_executor(), [self = std::move(self)] { self->writeNext(); });
  }

  // Any thread; the server holds its lock of the connections, so the
  // session may be in its destructor, waiting to leave them.
  void closeGoingAway() override {
    auto self = weak_from_this().lock();
    if (!self) return;
    net::post(ws_.get_executor(), [self = std::move(self)] {
      if (!self->accepted_) return self->dropSocket();
      self->closeWith(websocket::close_code::going_away, "node shutting down");
    });
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) return finish();
    accepted_ = true;
    if (!registered_ || core_.stopping()) {
      return closeWith(websocket::close_code::going_away, "node shutting down");
    }
    static const Message greeting = std::make_shared<const std::string>("{\"type\":\"connected\"}\n");
    enqueue(Outbound{greeting, {}, true});
    continueRequests();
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
    bool decoded = core_.handler.decode(text, request_);
    buffer_.consume(buffer_.size());
    if (!decoded) return closeWith(websocket::close_code::bad_payload, "message is not a JSON object");
    // Pushes may have filled the queue while the read was under way: the
    // request then waits until the client has read enough.
    parked_ = true;
    continueRequests();
  }

  // A request starts only while the connection is under its caps.
  bool mayStart() {
    OutLock lock(outMutex_);
    return mayStartLocked();
  }
  bool mayStartLocked() VO_REQUIRES(outMutex_) {
    return !closing_ && queuedBytes_ < core_.limits.pauseReadingAt && !core_.overBudget(queuedBytes_);
  }
  // The next read starts once the answers so far are written and the next
  // request could start at once. Reading while the answer is on its way
  // would mostly find nothing yet: the client sends its next request after
  // reading this answer. The write's completion starts the read instead.
  bool mayRead() {
    OutLock lock(outMutex_);
    return answersQueued_ == 0 && mayStartLocked();
  }

  void continueRequests() {
    if (finished_) return;
    if (parked_) {
      if (!mayStart()) return;
      parked_ = false;
      handle();
      if (finished_) return;
    }
    if (!reading_ && mayRead()) doRead();
  }

  // The request runs here, on this connection's thread, the engine called
  // inline; its answers go out in order, after any push it caused.
  void handle() {
    replies_.clear();
    core_.handler.handle(request_, state_, replies_);
    for (Reply& reply : replies_) {
      if (reply.kind == Reply::Kind::Answer) {
        enqueue(Outbound{nullptr, std::move(reply.text), true});
        continue;
      }
      if (std::find(symbols_.begin(), symbols_.end(), reply.text) == symbols_.end()) symbols_.push_back(reply.text);
      core_.hub.subscribe(reply.text, this);
    }
    // Done with both: what a large request made room for goes back now,
    // not when the peer sends its next one (it may send none).
    clearRequest(request_);
    if (replies_.capacity() > kKeptReplies) std::vector<Reply>().swap(replies_);
  }

  // An answer: bounded by the one request at a time and by reading
  // pausing past pauseReadingAt, so never refused.
  void enqueue(Outbound message) {
    OutLock lock(outMutex_);
    if (closing_) return;
    addQueued(message.text().size());
    answersQueued_ += message.answer ? 1 : 0;
    queue_.push_back(std::move(message));
    if (writing_) return;
    writing_ = true;
    lock.unlock();
    writeNext();
  }

  // With outMutex_ held.
  void addQueued(size_t bytes) VO_REQUIRES(outMutex_) {
    queuedBytes_ += bytes;
    core_.addUnwritten(bytes);
  }
  void removeQueued(size_t bytes) VO_REQUIRES(outMutex_) {
    queuedBytes_ -= bytes;
    core_.removeUnwritten(bytes);
  }

  // On the connection's thread, with writing_ set: writes the queue's front, which
  // stays where it is (a deque moves no element when others come and go)
  // until the write completes.
  void writeNext() {
    std::string_view message;
    {
      OutLock lock(outMutex_);
      if (queue_.empty()) {
        writing_ = false;
        return;
      }
      frontWriting_ = true;
      message = queue_.front().text();
    }
    ws_.async_write(net::buffer(message.data(), message.size()),
                    [self = shared_from_this()](beast::error_code ec, size_t) { self->onWrite(ec); });
  }

  void onWrite(beast::error_code ec) {
    bool more = false;
    bool closeNow = false;
    {
      OutLock lock(outMutex_);
      popFront();
      frontWriting_ = false;
      if (ec) {
        // The read side notices the broken connection and finishes.
        closing_ = true;
        writing_ = false;
        dropQueue();
        return;
      }
      if (closing_) {
        // The close waits for this write once startClose has run.
        writing_ = false;
        closeNow = closeTimerSet_ && !closeStarted_;
      } else {
        more = !queue_.empty();
        writing_ = more;
      }
    }
    if (closeNow) return doClose();
    if (more) writeNext();
    continueRequests();
  }

  // On the connection's thread, once the front is written: the room of an
  // answer of the usual size serves the next one.
  void popFront() VO_REQUIRES(outMutex_) {
    Outbound& front = queue_.front();
    removeQueued(front.text().size());
    answersQueued_ -= front.answer ? 1 : 0;
    if (!front.shared && front.own.capacity() <= kKeptRoom && state_.room.capacity() < front.own.capacity()) {
      front.own.clear();
      state_.room.swap(front.own);
    }
    queue_.pop_front();
  }

  // With outMutex_ held. The message being written stays until its write
  // completes.
  void dropQueue() VO_REQUIRES(outMutex_) {
    while (queue_.size() > (frontWriting_ ? 1u : 0u)) {
      removeQueued(queue_.back().text().size());
      answersQueued_ -= queue_.back().answer ? 1 : 0;
      queue_.pop_back();
    }
  }

  // The last owner of a session must not be a push: the destructor would
  // unsubscribe while the hub walks its followers.
  void releaseLater(std::shared_ptr<Session> self) {
    net::post(ws_.get_executor(), [self = std::move(self)] {});
  }

  // From a push: the queue is dropped at once, the close runs on the connection's thread.
  void closeFromAnyThread(std::shared_ptr<Session> self, websocket::close_code code, const char* reason) {
    {
      OutLock lock(outMutex_);
      if (closing_) return releaseLater(std::move(self));
      closing_ = true;
      dropQueue();
    }
    net::post(ws_.get_executor(), [self = std::move(self), code, reason] { self->startClose(code, reason); });
  }

  void closeWith(websocket::close_code code, const char* reason) {
    {
      OutLock lock(outMutex_);
      if (closing_) return;
      closing_ = true;
      dropQueue();
    }
    startClose(code, reason);
  }

  // On the connection's thread, closing_ set.
  void startClose(websocket::close_code code, const char* reason) {
    if (finished_ || closeTimerSet_) return;
    closeTimerSet_ = true;
    closeReason_ = websocket::close_reason(code, reason);
    // A peer that reads nothing never lets a write or the handshake end.
    closeTimer_.expires_after(core_.limits.closeGrace);
    closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->dropSocket();
    });
    bool writing;
    {
      OutLock lock(outMutex_);
      writing = writing_;
    }
    if (!writing && !closeStarted_) doClose();
  }

  void doClose() {
    closeStarted_ = true;
    ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  void dropSocket() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    {
      OutLock lock(outMutex_);
      closing_ = true;
      dropQueue();
    }
    closeTimer_.cancel();
    for (const std::string& symbol : symbols_) core_.hub.unsubscribe(symbol, this);
    symbols_.clear();
    dropSocket();
  }

  ServerCore& core_;
  IoLane& lane_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  net::steady_timer closeTimer_;
  bool registered_ = false;
  bool accepted_ = false;
  ConnectionState state_;
  std::vector<Reply> replies_;
  std::vector<std::string> symbols_;
  Request request_;
  bool parked_ = false;  // request_ read, not yet started
  bool reading_ = false;
  bool closeTimerSet_ = false;
  bool closeStarted_ = false;
  bool finished_ = false;
  websocket::close_reason closeReason_;

  engine::EngineLock outMutex_{kOutLockSpins};
  std::deque<Outbound> queue_ VO_GUARDED_BY(outMutex_);
  bool frontWriting_ VO_GUARDED_BY(outMutex_) = false;
  size_t queuedBytes_ VO_GUARDED_BY(outMutex_) = 0;
  size_t answersQueued_ VO_GUARDED_BY(outMutex_) = 0;
  bool writing_ VO_GUARDED_BY(outMutex_) = false;
  bool closing_ VO_GUARDED_BY(outMutex_) = false;
};

}  // namespace

void startSession(ServerCore& core, IoLane& lane, tcp::socket socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<Session>(core, lane, std::move(socket))->start();
}

}  // namespace node::ws
