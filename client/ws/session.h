#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "client/core/message_size.h"
#include "client/ws/io_owner.h"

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
  std::string refused;  // why the client gave up on the connection (a message too big)
};

// The largest inbound message: a bigger one ends the reader.
using core::kMaxMessageBytes;

// "websocket: close 1000 (normal): bye"
std::string closeErrorText(int code, const std::string& reason);

// Receives the events of the connection's I/O, on whichever thread runs
// it at the time (never two at once).
class SessionSink {
 public:
  enum class Next { Read, Pause, Stop };
  virtual ~SessionSink() = default;
  // One data message. Pause stops reading until Session::resumeRead; Stop
  // for good.
  virtual Next onMessage(std::string_view text) = 0;
  virtual void onReadEnd(const ReadEnd& end) = 0;
  // A write completed; error is empty on success. The buffer comes back
  // for reuse.
  virtual void onWritten(int64_t seq, std::string error, std::string&& buffer) = 0;
};

// One open WebSocket connection. Its I/O (the read loop, writes, Beast's
// answers to pings and close frames) runs on one thread at a time: the
// I/O thread while nobody else needs it, and a thread that makes a request
// while it waits for the answer, so that the answer is read by the thread
// that needs it, without a hand-off.
class Session {
 public:
  // The calling thread's hold on the I/O, from acquire() until it ends;
  // only a holder writes and runs the I/O.
  class Held {
   public:
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held() = default;

    // Writes text as one text message after the writes before it; its
    // outcome comes through SessionSink::onWritten.
    void write(std::string text, int64_t seq) { session_.write(std::move(text), seq); }
    // Runs the I/O until one piece of work is done or the deadline passes.
    void runOne(std::chrono::steady_clock::time_point deadline) { session_.runOne(deadline); }

   private:
    friend class Session;
    Held(Session& session, IoOwner::Lease lease) : session_(session), lease_(std::move(lease)) {}
    Session& session_;
    IoOwner::Lease lease_;
  };

  virtual ~Session() = default;

  // Starts the I/O thread and the read loop.
  virtual void start(SessionSink& sink) = 0;
  // Reading resumes after Next::Pause; from any thread.
  virtual void resumeRead() = 0;

  // The calling thread takes the I/O over; the I/O thread hands it over at
  // once, another caller when its hold ends.
  virtual Held acquire() = 0;

  // Closes the socket at once, without a closing handshake; the error text
  // of doing so, empty on success. From any thread that holds nothing.
  virtual std::string close() = 0;

 protected:
  Held hold(IoOwner::Lease lease) { return Held(*this, std::move(lease)); }

 private:
  virtual void write(std::string text, int64_t seq) = 0;
  virtual void runOne(std::chrono::steady_clock::time_point deadline) = 0;
};

// Resolve, connect, TLS when asked, upgrade: all before the deadline.
base::Result<std::unique_ptr<Session>> dial(const Url& url, std::chrono::steady_clock::time_point deadline);
base::Result<std::unique_ptr<Session>> dialPlain(const Url& url, std::chrono::steady_clock::time_point deadline);
base::Result<std::unique_ptr<Session>> dialTls(const Url& url, std::chrono::steady_clock::time_point deadline);

}  // namespace wsclient::detail
