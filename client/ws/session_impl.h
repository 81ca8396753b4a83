#pragma once

// The Beast side of the client: dial and the I/O thread's stream work,
// shared by the plain and the TLS instantiation (one translation unit each,
// as each takes long to compile).

#include <utility>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client/ws/direct_socket.h"
#include "client/ws/net_util.h"
#include "client/ws/session.h"

namespace client::ws::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Bound to the io_context's own executor rather than the type-erased
// default, which every operation would otherwise go through.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

// Owns the stream. Whoever owner_ says holds the I/O runs the io_context:
// the I/O thread by default, a requesting thread while it holds a Held.
// Everything below the public methods runs on the holder. Extra is
// whatever the stream refers to and must outlive it (the TLS context).
template <class WsStream, class Extra>
class StreamSession final : public Session {
 public:
  StreamSession(std::unique_ptr<asio::io_context> ioc, std::unique_ptr<Extra> extra, std::unique_ptr<WsStream> ws,
                std::string endpoints)
      : ioc_(std::move(ioc)),
        work_(asio::make_work_guard(*ioc_)),
        extra_(std::move(extra)),
        ws_(std::move(ws)),
        endpoints_(std::move(endpoints)),
        owner_([this] { asio::post(*ioc_, [] {}); }) {}

  ~StreamSession() override {
    owner_.stop();
    if (thread_.joinable()) thread_.join();
    // After a close that may still run on another thread.
    auto held = owner_.acquire();
    // Nobody is left to hear how the close went.
    (void)closeSocket();
    // The aborted operations end while their owner is still alive.
    ioc_->poll();
  }

  void start(SessionSink& sink) override {
    sink_ = &sink;
    readWanted_ = true;
    thread_ = std::thread([this] { ioLoop(); });
  }

  void resumeRead() override {
    asio::post(*ioc_, [this] {
      if (!reading_ && !readEnded_) readWanted_ = true;
    });
  }

  Held acquire() override { return hold(owner_.acquire()); }

  base::Status close() override {
    std::optional<base::Status> result;
    asio::post(*ioc_, [this, &result] {
      result = socketClosed_ ? base::makeError("close tcp " + endpoints_ + ": use of closed network connection")
                             : closeSocket();
    });
    // A holder waiting in the socket runs it once woken.
    if constexpr (kOnTheSpot) ws_->next_layer().interruptForClose();
    // Whoever holds the I/O may run the close before handing it over;
    // either way it has run once this thread has run the I/O dry of it.
    auto held = owner_.acquire();
    while (!result) ioc_->run_one();
    return *result;
  }

 private:
  struct Job {
    std::string text;
    int64_t seq;
  };

  static constexpr size_t kKeptBufferBytes = size_t{1} << 20;

  // Reads and writes on the spot where the stream lies on a DirectSocket.
  static constexpr bool kOnTheSpot = std::is_same_v<typename WsStream::next_layer_type, DirectSocket>;

  void startWrite(std::string text, int64_t seq) override {
    jobs_.push_back(Job{std::move(text), seq});
    if (writing_) return;
    if constexpr (kOnTheSpot) {
      // Only the writer holds the I/O: the write may complete right here.
      ws_->next_layer().writeOnTheSpot(true);
      writeNext();
      ws_->next_layer().writeOnTheSpot(false);
    } else {
      writeNext();
    }
  }

  void awaitMessage(std::chrono::steady_clock::time_point deadline) override {
    if constexpr (kOnTheSpot) {
      // Not while a write waits for room: that needs the reactor.
      if (readWanted_ && !writing_) {
        readWanted_ = false;
        ws_->next_layer().readOnTheSpot(deadline);
        readNext();
        ws_->next_layer().readOnTheSpot(std::nullopt);
        // A message (or the end of reading) came on the spot; else the
        // read waits in the reactor, with whatever else there is to run.
        if (!reading_) return;
      }
    }
    runOne(deadline);
  }

  void runOne(std::chrono::steady_clock::time_point deadline) override {
    startWantedRead();
    ioc_->run_one_until(deadline);
  }

  void ioLoop() {
    while (owner_.ioTake()) {
      while (owner_.ioKeep()) {
        startWantedRead();
        if (ioc_->run_one() == 0) break;
      }
      owner_.ioRelease();
    }
  }

  // The next read starts only when someone is about to wait on the I/O:
  // by then the answer to a request just written may be in the socket
  // already, and the read's first attempt takes it without a wait in the
  // reactor; started at once, that attempt would find nothing.
  void startWantedRead() {
    if (!readWanted_) return;
    readWanted_ = false;
    readNext();
  }

  base::Status closeSocket() {
    if (socketClosed_) return {};
    socketClosed_ = true;
    error_code ec;
    beast::get_lowest_layer(*ws_).close(ec);
    if (ec) return base::makeError("close tcp " + endpoints_ + ": " + errorText(ec));
    return {};
  }

  void readNext() {
    reading_ = true;
    ws_->async_read(buffer_, [this](error_code ec, size_t) { onRead(ec); });
  }

  void onRead(error_code ec) {
    reading_ = false;
    if (ec) {
      readEnded_ = true;
      ReadEnd end;
      if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
        end.refused =
            base::makeError("websocket: message too big (over " + std::to_string(kMaxMessageBytes) + " bytes)");
      } else if (ec == websocket::error::closed) {
        end.closeFrame = true;
        const auto& reason = ws_->reason();
        end.code = reason.code == websocket::close_code::none ? 1005 : static_cast<int>(reason.code);
        end.reason = std::string(reason.reason.data(), reason.reason.size());
      }
      sink_->onReadEnd(end);
      return;
    }
    const auto data = buffer_.cdata();
    const auto next = sink_->onMessage(std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer_.consume(buffer_.size());
    // A big message's room is not kept for the life of the connection.
    if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
    switch (next) {
      case SessionSink::Next::Read:
        readWanted_ = true;
        break;
      case SessionSink::Next::Pause:
        break;
      case SessionSink::Next::Stop:
        readEnded_ = true;
        break;
    }
  }

  void writeNext() {
    writing_ = true;
    ws_->async_write(asio::buffer(jobs_.front().text), [this](error_code ec, size_t) { onWritten(ec); });
  }

  void onWritten(error_code ec) {
    writing_ = false;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    base::Status status;
    if (ec) {
      status = base::makeError(
          "write tcp " + endpoints_ + ": " +
          (socketClosed_ || ec == asio::error::bad_descriptor ? "use of closed network connection" : errorText(ec)));
    }
    writeEnded(job.seq, std::move(status));
    sink_->onWritten(std::move(job.text));
    if (!jobs_.empty()) writeNext();
  }

  std::unique_ptr<asio::io_context> ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<Extra> extra_;
  std::unique_ptr<WsStream> ws_;
  const std::string endpoints_;  // "local->remote"
  SessionSink* sink_ = nullptr;
  // Growth stops at the limit, so a message costs at most about twice it
  // while the buffer moves.
  beast::flat_buffer buffer_{kMaxMessageBytes};
  std::deque<Job> jobs_;
  bool reading_ = false;
  bool readWanted_ = false;  // reading goes on, from the next wait on the I/O
  bool readEnded_ = false;
  bool writing_ = false;
  bool socketClosed_ = false;

  IoOwner owner_;
  std::thread thread_;
};

// Runs the io_context on the calling thread until one operation completes
// or the deadline closes the socket under it.
class DialRunner {
 public:
  DialRunner(asio::io_context& ioc, Socket& socket, std::chrono::steady_clock::time_point deadline)
      : ioc_(ioc), timer_(ioc, deadline) {
    timer_.async_wait([this, &socket](error_code ec) {
      if (ec) return;
      timedOut_ = true;
      error_code ignored;
      socket.close(ignored);
    });
  }

  template <class Start>
  error_code run(Start start) {
    std::optional<error_code> result;
    start([&result](error_code ec, auto&&...) { result = ec; });
    while (!result) {
      if (ioc_.run_one() == 0) return asio::error::operation_aborted;
    }
    return *result;
  }

  bool timedOut() const { return timedOut_; }

  // Stops the timer and leaves the io_context ready for the I/O thread.
  // False when the deadline passed anyway.
  bool finish() {
    timer_.cancel();
    ioc_.poll();
    ioc_.restart();
    return !timedOut_;
  }

 private:
  asio::io_context& ioc_;
  asio::steady_timer timer_;
  bool timedOut_ = false;
};

inline base::Error dialError(const std::string& text) {
  return base::makeError("dial failed: " + text);
}

inline base::Error dialError(const base::Status& failed) {
  return base::wrap("dial failed: ", failed.error());
}

// Resolve and connect the lowest layer of ws.
inline base::Status connectTcp(Socket& socket, DialRunner& runner, const Url& url,
                               std::chrono::steady_clock::time_point deadline) {
  const std::string hostPort =
      (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" + url.port;
  auto endpoints = resolve(url.host, url.port, deadline);
  if (!endpoints) return endpoints.error();
  const error_code ec = runner.run([&](auto handler) { asio::async_connect(socket, *endpoints, handler); });
  if (ec) return base::makeError("dial tcp " + hostPort + ": " + (runner.timedOut() ? "i/o timeout" : errorText(ec)));
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  return {};
}

// The upgrade, then the settings the connection keeps.
template <class WsStream>
base::Status upgrade(WsStream& ws, DialRunner& runner, const Url& url) {
  // Nothing beyond the headers of the opening handshake itself.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  const error_code ec = runner.run([&](auto handler) { ws.async_handshake(url.hostHeader, url.target, handler); });
  if (ec) {
    if (runner.timedOut()) return base::makeError("i/o timeout");
    if (ec == websocket::condition::handshake_failed) return base::makeError("websocket: bad handshake");
    return base::makeError(errorText(ec));
  }
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);
  ws.text(true);
  return {};
}

inline std::string endpointsOf(const Socket& socket) {
  error_code ec;
  const auto local = socket.local_endpoint(ec);
  const auto remote = socket.remote_endpoint(ec);
  return endpointText(local) + "->" + endpointText(remote);
}

}  // namespace client::ws::detail
