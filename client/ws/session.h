#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wsclient::detail {

// A ws or wss URL split into what the dial needs.
struct Url {
  bool tls = false;
  std::string host;        // without the brackets of an IPv6 literal
  std::string port;        // explicit or the scheme's default
  std::string hostHeader;  // the authority as written
  std::string target;      // path and query, "/" when empty
};

// "malformed ws or wss URL" for another scheme, user info or an authority
// that cannot be read.
base::Result<Url> parseUrl(const std::string& text);

// How the read loop ended.
struct ReadEnd {
  bool closeFrame = false;  // the peer sent a close frame
  int code = 0;             // its code; 1005 when it carried none
  std::string reason;
};

// "websocket: close 1000 (normal): bye"
std::string closeErrorText(int code, const std::string& reason);

// Receives the events of the I/O thread; every call runs on that thread.
class SessionSink {
 public:
  enum class Next { Read, Pause, Stop };
  virtual ~SessionSink() = default;
  // One data message. Pause stops reading until Session::resumeRead; Stop
  // for good.
  virtual Next onMessage(std::string_view text) = 0;
  virtual void onReadEnd(const ReadEnd& end) = 0;
  // A posted write completed; error is empty on success. The buffer comes
  // back for reuse.
  virtual void onWritten(int64_t seq, bool wake, std::string error, std::string&& buffer) = 0;
};

// One open WebSocket connection and the I/O thread that owns it. Every
// operation on the stream runs on that thread; the methods below only post
// to it.
class Session {
 public:
  virtual ~Session() = default;

  // Starts the I/O thread and the read loop.
  virtual void start(SessionSink& sink) = 0;
  virtual void resumeRead() = 0;
  // Writes text as one text message after the writes posted before it.
  virtual void write(std::string text, int64_t seq, bool wake) = 0;
  // Writes text as one text message at once, on the calling thread, when
  // the stream allows it (text is clobbered): the error text, empty on
  // success. Nothing when writes must go through write().
  virtual std::optional<std::string> writeNow(std::string& text) = 0;
  // Closes the socket at once, without a closing handshake; the error text
  // of doing so, empty on success.
  virtual std::string close() = 0;
};

// Resolve, connect, TLS when asked, upgrade: all before the deadline.
base::Result<std::unique_ptr<Session>> dial(const Url& url, std::chrono::steady_clock::time_point deadline);
base::Result<std::unique_ptr<Session>> dialPlain(const Url& url, std::chrono::steady_clock::time_point deadline);
base::Result<std::unique_ptr<Session>> dialTls(const Url& url, std::chrono::steady_clock::time_point deadline);

}  // namespace wsclient::detail
