#pragma once

// The layer under the plain WebSocket stream. It lets the requesting
// thread write whole frames straight onto the socket, without a hand-off
// to the I/O thread: every write, Beast's own control frames (pong, close)
// included, goes out whole under one mutex, and the socket is closed only
// under that mutex, so the descriptor a writer holds is never reused under
// it. Reads stay with the I/O thread.

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace wsclient::detail {

class LockedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  explicit LockedSocket(boost::asio::io_context& ioc) : socket_(ioc), mask_(std::random_device{}()) {}

  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // After the connect: the descriptor the writers use.
  void connected() {
    std::lock_guard lock(mu_);
    fd_ = socket_.native_handle();
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  // Beast's writes (the upgrade request, pongs, close frames): done at once,
  // completed through the executor as an asynchronous write would be.
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::system::error_code, size_t)>(
        [this](auto completion, const Buffers& data) {
          std::vector<iovec> parts;
          for (auto it = boost::asio::buffer_sequence_begin(data); it != boost::asio::buffer_sequence_end(data); ++it) {
            boost::asio::const_buffer part = *it;
            parts.push_back(iovec{const_cast<void*>(part.data()), part.size()});
          }
          boost::system::error_code ec;
          size_t written = 0;
          {
            std::lock_guard lock(mu_);
            written = sendAll(parts.data(), parts.size(), ec);
          }
          auto executor = boost::asio::get_associated_executor(completion, get_executor());
          boost::asio::post(executor, boost::beast::bind_front_handler(std::move(completion), ec, written));
        },
        handler, buffers);
  }

  // One masked text frame holding payload, which is masked in place; the
  // error text, empty on success. Fails once the socket is closed or a
  // close frame came in.
  std::string writeTextFrame(std::string& payload, const std::string& endpoints) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return "write tcp " + endpoints + ": use of closed network connection";
    if (closing_) return "websocket: close sent";
    std::array<unsigned char, 14> header{};
    size_t size = 0;
    header[size++] = 0x81;  // FIN, text
    const uint64_t length = payload.size();
    if (length < 126) {
      header[size++] = static_cast<unsigned char>(0x80 | length);
    } else if (length <= 0xffff) {
      header[size++] = 0x80 | 126;
      header[size++] = static_cast<unsigned char>(length >> 8);
      header[size++] = static_cast<unsigned char>(length);
    } else {
      header[size++] = 0x80 | 127;
      for (int shift = 56; shift >= 0; shift -= 8) header[size++] = static_cast<unsigned char>(length >> shift);
    }
    const uint32_t key = static_cast<uint32_t>(mask_());
    unsigned char keyBytes[4];
    std::memcpy(keyBytes, &key, 4);
    for (unsigned char byte : keyBytes) header[size++] = byte;
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ keyBytes[i & 3]);
    iovec parts[2] = {{header.data(), size}, {payload.data(), payload.size()}};
    boost::system::error_code ec;
    sendAll(parts, payload.empty() ? 1 : 2, ec);
    if (!ec) return {};
    std::string text = ec.message();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "write tcp " + endpoints + ": " + text;
  }

  // A close frame came in: no data frame may follow ours.
  void markClosing() {
    std::lock_guard lock(mu_);
    closing_ = true;
  }

  // Unblocks a writer waiting for room, then closes under the lock.
  void close(boost::system::error_code& ec) {
    const int fd = socket_.is_open() ? socket_.native_handle() : -1;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mu_);
    fd_ = -1;
    socket_.close(ec);
  }

  // For Beast's timeouts, which this client does not set.
  friend void beast_close_socket(LockedSocket& socket) {
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  friend void teardown(boost::beast::role_type, LockedSocket& socket, boost::system::error_code& ec) {
    socket.close(ec);
  }

  template <class Handler>
  friend void async_teardown(boost::beast::role_type, LockedSocket& socket, Handler&& handler) {
    boost::system::error_code ec;
    socket.close(ec);
    boost::asio::post(socket.get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler), ec));
  }

 private:
  // Blocking write of everything, on the non-blocking descriptor. Holds mu_.
  size_t sendAll(iovec* parts, size_t count, boost::system::error_code& ec) {
    size_t total = 0;
    while (count > 0) {
      if (fd_ < 0) {
        ec = boost::asio::error::bad_descriptor;
        return total;
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = count;
      const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          pollfd ready{fd_, POLLOUT, 0};
          ::poll(&ready, 1, -1);
          continue;
        }
        ec = boost::system::error_code(errno, boost::system::system_category());
        return total;
      }
      total += static_cast<size_t>(n);
      size_t left = static_cast<size_t>(n);
      while (count > 0 && left >= parts->iov_len) {
        left -= parts->iov_len;
        ++parts;
        --count;
      }
      if (count > 0 && left > 0) {
        parts->iov_base = static_cast<char*>(parts->iov_base) + left;
        parts->iov_len -= left;
      }
    }
    return total;
  }

  boost::asio::ip::tcp::socket socket_;
  std::mutex mu_;  // guards fd_, closing_, mask_ and every write
  int fd_ = -1;
  bool closing_ = false;
  std::minstd_rand mask_;
};

}  // namespace wsclient::detail
