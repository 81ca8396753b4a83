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
#include "client/ws/write_outcomes.h"

namespace client::ws::detail {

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
  base::Status refused;  // why the client gave up on the connection (a message too big)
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
  // A write completed (its outcome goes to its writer's ticket); the
  // buffer comes back for reuse.
  virtual void onWritten(std::string&& buffer) = 0;
};

// Names one write made through Session::Held::write; whoever holds the
// I/O later reads its outcome through Held::outcome.
class WriteTicket {
 public:
  // Names no write: its outcome is success at once.
  WriteTicket() = default;

 private:
  friend class Session;
  explicit WriteTicket(int64_t seq) : seq_(seq) {}
  int64_t seq_ = 0;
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

    // Writes text as one text message after the writes before it.
    WriteTicket write(std::string text) { return session_.write(std::move(text)); }
    // The write's outcome; nullopt while it is under way. Only a holder
    // ends writes, so what this gives stands until the next runOne.
    std::optional<base::Status> outcome(const WriteTicket& ticket) const { return session_.outcome(ticket); }
    // Runs the I/O until one piece of work is done or the deadline passes.
    void runOne(std::chrono::steady_clock::time_point deadline) { session_.runOne(deadline); }
    // The same for a holder that waits for an inbound message: where the
    // connection allows, it is read on the spot, waiting in the socket
    // until it is in or the deadline passes.
    void awaitMessage(std::chrono::steady_clock::time_point deadline) { session_.awaitMessage(deadline); }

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

  // Closes the socket at once, without a closing handshake. From any
  // thread that holds nothing.
  virtual base::Status close() = 0;

 protected:
  Held hold(IoOwner::Lease lease) { return Held(*this, std::move(lease)); }
  // On the holder, when the write numbered seq has ended.
  void writeEnded(int64_t seq, base::Status status) { writes_.end(seq, std::move(status)); }

 private:
  WriteTicket write(std::string text) {
    const int64_t seq = writes_.start();
    startWrite(std::move(text), seq);
    return WriteTicket(seq);
  }
  std::optional<base::Status> outcome(const WriteTicket& ticket) const {
    if (ticket.seq_ == 0) return base::Status();
    return writes_.of(ticket.seq_);
  }
  virtual void startWrite(std::string text, int64_t seq) = 0;
  virtual void runOne(std::chrono::steady_clock::time_point deadline) = 0;
  virtual void awaitMessage(std::chrono::steady_clock::time_point deadline) = 0;

  WriteOutcomes writes_;  // used by the holder only
};

// Resolve, connect, TLS when asked, upgrade: all before the deadline.
base::Result<std::unique_ptr<Session>> dial(const Url& url, std::chrono::steady_clock::time_point deadline);
base::Result<std::unique_ptr<Session>> dialPlain(const Url& url, std::chrono::steady_clock::time_point deadline);
base::Result<std::unique_ptr<Session>> dialTls(const Url& url, std::chrono::steady_clock::time_point deadline);

}  // namespace client::ws::detail
