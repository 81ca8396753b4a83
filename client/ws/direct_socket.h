#pragma once

// The plain connection's socket as the WebSocket stream sees it: while the
// thread that holds the I/O asks for it, reads and writes run on the spot,
// on that thread, and complete before they return, instead of going
// through the reactor and a queued completion. Everything else, and what
// cannot be done on the spot, goes to the socket's own asynchronous
// operations.
//
// A read on the spot waits for its data in the socket itself: a blocking
// receive is the cheapest wait the system has (a poll costs a call more
// and, with a time-out and a wake-up descriptor, much more per wait). The
// socket is switched to blocking for it and back before any operation of
// the reactor, which needs it non-blocking. Such a wait lasts at most a
// slice; the last stretch before a deadline is polled for instead.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include "base/mutex.h"

namespace client::ws::detail {

class DirectSocket {
 public:
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
  using executor_type = Socket::executor_type;
  using next_layer_type = Socket;

  explicit DirectSocket(boost::asio::io_context& ioc) : socket_(ioc), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~DirectSocket() {
    if (wake_ >= 0) ::close(wake_);
  }
  DirectSocket(const DirectSocket&) = delete;
  DirectSocket& operator=(const DirectSocket&) = delete;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  Socket& next_layer() noexcept { return socket_; }
  const Socket& next_layer() const noexcept { return socket_; }

  // While set, a read waits on the spot for data until the deadline (or
  // until interruptForClose()), then leaves the rest to the reactor.
  void readOnTheSpot(std::optional<std::chrono::steady_clock::time_point> until) { readUntil_ = until; }
  // While set, a write goes out on the spot as far as the socket takes it.
  void writeOnTheSpot(bool on) { writeNow_ = on; }
  // Ends a wait on the spot early, from any thread: a close was posted
  // that the waiting thread must run. A read blocked in the socket ends as
  // if the peer had gone (the socket stops reading for good); from now on
  // no wait blocks in the socket.
  void interruptForClose() VO_EXCLUDES(blockMu_) {
    {
      base::MutexLock lock(blockMu_);
      closing_ = true;
      // The descriptor is open while a read blocks on it: only the holder,
      // once that read has returned, closes it.
      if (blockedInRead_) ::shutdown(socket_.native_handle(), SHUT_RD);
    }
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }
  // The socket as the reactor needs it, non-blocking: before anything
  // works on it but this class's own calls.
  void forReactor() {
    if (!blocking_) return;
    int on = 1;
    (void)::ioctl(socket_.native_handle(), FIONBIO, &on);
    blocking_ = false;
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(Initiate<true>{this},
                                                                                              handler, buffers);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(Initiate<false>{this},
                                                                                              handler, buffers);
  }

 private:
  static constexpr size_t kMaxPieces = 16;

  template <bool kRead>
  struct Initiate {
    DirectSocket* self;
    template <class Handler, class Buffers>
    void operator()(Handler&& handler, const Buffers& buffers) const {
      if constexpr (kRead) {
        self->startRead(buffers, std::forward<Handler>(handler));
      } else {
        self->startWrite(buffers, std::forward<Handler>(handler));
      }
    }
  };

  struct Pieces {
    iovec iov[kMaxPieces];
    size_t count = 0;
    size_t bytes = 0;

    msghdr header() {
      msghdr message{};
      message.msg_iov = iov;
      message.msg_iovlen = count;
      return message;
    }
  };

  template <class Buffers>
  static Pieces piecesOf(const Buffers& buffers) {
    Pieces pieces;
    for (auto it = boost::asio::buffer_sequence_begin(buffers), end = boost::asio::buffer_sequence_end(buffers);
         it != end && pieces.count < kMaxPieces; ++it) {
      const auto piece = boost::asio::buffer(*it);
      if (piece.size() == 0) continue;
      pieces.iov[pieces.count++] = iovec{const_cast<void*>(static_cast<const void*>(piece.data())), piece.size()};
      pieces.bytes += piece.size();
    }
    return pieces;
  }

  // A completion on the spot runs inside the call that started the
  // operation, and the stream's next operation inside that: a long message
  // read in many pieces would nest without end. Past a few levels the
  // reactor carries on, from a fresh stack.
  static constexpr int kMaxNested = 8;

  template <class Handler>
  void complete(Handler& handler, boost::system::error_code ec, size_t bytes) {
    ++nested_;
    std::move(handler)(ec, bytes);
    --nested_;
  }

  static boost::system::error_code lastError() {
    return boost::system::error_code(errno, boost::asio::error::get_system_category());
  }

  template <class Buffers, class Handler>
  void startRead(const Buffers& buffers, Handler handler) {
    Pieces pieces = piecesOf(buffers);
    if (!readUntil_ || pieces.bytes == 0 || nested_ >= kMaxNested) return reactorRead(buffers, std::move(handler));
    // Right after a request went out its answer is not in yet: a read
    // that does not wait would only find the socket empty.
    bool empty = awaitingPeer_;
    awaitingPeer_ = false;
    for (;;) {
      if (!empty) {
        const ssize_t n = receive(pieces, MSG_DONTWAIT);
        if (n >= 0 || !retry(errno)) return completeRead(handler, n);
        if (errno == EINTR) continue;
      }
      empty = false;
      if (const auto n = receiveBlocking(pieces, *readUntil_)) {
        if (*n >= 0 || !retry(errno)) return completeRead(handler, *n);
        empty = true;  // a slice without data: the deadline is looked at again
        continue;
      }
      if (!waitReadable(*readUntil_)) return reactorRead(buffers, std::move(handler));
    }
  }

  template <class Buffers, class Handler>
  void startWrite(const Buffers& buffers, Handler handler) {
    Pieces pieces = piecesOf(buffers);
    if (!writeNow_ || pieces.bytes == 0 || nested_ >= kMaxNested) {
      forReactor();
      return socket_.async_write_some(buffers, std::move(handler));
    }
    for (;;) {
      msghdr message = pieces.header();
      const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        awaitingPeer_ = true;
        return complete(handler, boost::system::error_code(), static_cast<size_t>(n));
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return complete(handler, lastError(), 0);
      // A full send buffer: the reactor waits for room.
      forReactor();
      return socket_.async_write_some(buffers, std::move(handler));
    }
  }

  template <class Buffers, class Handler>
  void reactorRead(const Buffers& buffers, Handler handler) {
    forReactor();
    socket_.async_read_some(buffers, std::move(handler));
  }

  template <class Handler>
  void completeRead(Handler& handler, ssize_t n) {
    if (n > 0) return complete(handler, boost::system::error_code(), static_cast<size_t>(n));
    if (n == 0) return complete(handler, boost::asio::error::eof, 0);
    complete(handler, lastError(), 0);
  }

  // Nothing there yet (or a signal came first): worth another try.
  static bool retry(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

  ssize_t receive(Pieces& pieces, int flags) {
    msghdr message = pieces.header();
    return ::recvmsg(socket_.native_handle(), &message, flags);
  }

  // A receive that blocks in the socket for up to a slice; -1 with EAGAIN
  // when the slice passed without data. nullopt where no wait may block
  // there: a close is on its way, the deadline is less than a slice off,
  // or the socket cannot be made to block with a bound.
  std::optional<ssize_t> receiveBlocking(Pieces& pieces, std::chrono::steady_clock::time_point until)
      VO_EXCLUDES(blockMu_) {
    if (until - std::chrono::steady_clock::now() < kBlockingSlice || !toBlocking()) return std::nullopt;
    {
      base::MutexLock lock(blockMu_);
      if (closing_) return std::nullopt;
      blockedInRead_ = true;
    }
    const ssize_t n = receive(pieces, 0);
    const int error = errno;
    {
      base::MutexLock lock(blockMu_);
      blockedInRead_ = false;
    }
    errno = error;
    return n;
  }

  // False when the socket could not be made to block with the slice as
  // its bound.
  bool toBlocking() {
    if (blocking_) return true;
    const int fd = socket_.native_handle();
    if (!sliceSet_) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(kBlockingSlice).count();
      const timeval slice{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) return false;
      sliceSet_ = true;
    }
    int off = 0;
    if (::ioctl(fd, FIONBIO, &off) != 0) return false;
    blocking_ = true;
    return true;
  }

  // True when the socket has something to read (data, its end or an
  // error); false at the deadline or on interruptForClose().
  bool waitReadable(std::chrono::steady_clock::time_point until) {
    for (;;) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      // Beyond a day is as good as forever, and needs no overflow checks.
      const bool forever = left > std::chrono::hours(24);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      pollfd fds[2] = {{socket_.native_handle(), POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::ppoll(fds, wake_ >= 0 ? 2 : 1, forever ? nullptr : &wait, nullptr);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      if (fds[1].revents != 0) {
        uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        return false;
      }
      return true;
    }
  }

  // Longer waits are cut into slices of this: the socket's own bound on a
  // blocking receive is set once.
  static constexpr std::chrono::milliseconds kBlockingSlice{100};

  Socket socket_;
  const int wake_;
  std::optional<std::chrono::steady_clock::time_point> readUntil_;
  bool writeNow_ = false;
  bool awaitingPeer_ = false;  // a write went out on the spot and nothing was read since
  bool blocking_ = false;      // the socket blocks (only ever between reactor operations)
  bool sliceSet_ = false;      // the socket's receive time-out is the slice
  int nested_ = 0;             // completions on the spot under way, one inside the other
  base::Mutex blockMu_;
  bool closing_ VO_GUARDED_BY(blockMu_) = false;
  bool blockedInRead_ VO_GUARDED_BY(blockMu_) = false;
};

// The closing handshake's end is the socket's.
template <class Handler>
void async_teardown(boost::beast::role_type role, DirectSocket& socket, Handler&& handler) {
  socket.forReactor();
  boost::beast::websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

inline void teardown(boost::beast::role_type role, DirectSocket& socket, boost::system::error_code& ec) {
  socket.forReactor();
  boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

}  // namespace client::ws::detail
