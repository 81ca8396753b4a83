#include "client/ws/ws_client.h"

#include <string_view>
#include <utility>

#include "base/control_bytes.h"
#include "base/output.h"
#include "client/ws/session.h"
#include "json/json.h"

namespace client::ws {
namespace {

constexpr std::string_view kSecretMask = "********";

std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  // Saturate instead of overflowing for huge spans.
  if (timeout > std::chrono::steady_clock::time_point::max() - now) return std::chrono::steady_clock::time_point::max();
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

void echo(std::string_view prefix, const json::Value& value) {
  std::string line(prefix);
  if (auto text = json::encodeIndented(value)) line += *text;
  line += '\n';
  base::writeOut(line);
}

}  // namespace

// The I/O thread's view of the client.
class WsClient::Sink final : public detail::SessionSink {
 public:
  explicit Sink(WsClient& client) : client_(client) {}

  Next onMessage(std::string_view text) override {
    // The verbose echo shows the whole answer.
    Awaited& awaited = client_.awaited_;
    const bool lean = !awaited.requestId.empty() && !client_.verbose_;
    auto decoded =
        lean ? json::decodeAnswerEnvelope(text, awaited.requestId, awaited.member) : json::decodeEnvelope(text);
    // Only the first envelope with that id is the answer the requester takes.
    if (lean && decoded && decoded->requestId == awaited.requestId) awaited.requestId.clear();
    if (!decoded) {
      // Nothing after a message that fails to decode is read.
      client_.responses_.close();
      return Next::Stop;
    }
    if (client_.verbose_) echo("<< ", decoded->toJson());
    if (client_.tapped(*decoded)) return Next::Read;
    return client_.responses_.push(std::move(decoded.value())) ? Next::Read : Next::Pause;
  }

  void onReadEnd(const detail::ReadEnd& end) override {
    // Going away (1001) and a connection that ended without a close frame
    // (1006) are ordinary ends; any other close is reported.
    if (!end.refused) {
      base::writeErr("ws read error: " + end.refused.error().message + "\n");
    } else if (end.closeFrame && end.code != 1001 && end.code != 1006) {
      base::writeErr("ws read error: " + detail::closeErrorText(end.code, end.reason) + "\n");
    }
    client_.responses_.close();
  }

  void onWritten(std::string&& buffer) override { client_.recycle(std::move(buffer)); }

 private:
  WsClient& client_;
};

WsClient::WsClient(std::unique_ptr<detail::Session> session, bool verbose)
    : verbose_(verbose), sink_(std::make_unique<Sink>(*this)), session_(std::move(session)) {
  responses_.setRoomCallback([this] { session_->resumeRead(); });
  session_->start(*sink_);
}

WsClient::~WsClient() {
  // Joins the I/O thread while everything it calls into is still alive.
  session_.reset();
}

WsClient::Prepared WsClient::numbered() {
  Prepared prepared;
  int64_t seq = 0;
  {
    base::MutexLock lock(mu_);
    seq = ++reqCounter_;
    prepared.wire = std::move(spare_);
  }
  prepared.requestId = "req-";
  json::appendUnsigned(prepared.requestId, static_cast<uint64_t>(seq));
  prepared.wire.clear();
  return prepared;
}

WsClient::Prepared WsClient::prepare(const std::string& msgType, const WriteData& writeData) {
  Prepared prepared = numbered();
  detail::RequestWire wire(prepared.wire, msgType, prepared.requestId);
  prepared.encoded = writeData(wire);
  if (!prepared.encoded) return prepared;
  wire.finish();
  prepared.wire += '\n';
  return prepared;
}

WsClient::Prepared WsClient::prepare(const std::string& msgType, json::Object data) {
  Prepared prepared = numbered();

  json::Object object = std::move(data);
  object.emplace("type", msgType);
  object.emplace("request_id", prepared.requestId);

  if (verbose_) {
    if (auto secret = object.find("apiSecret"); secret != object.end()) {
      json::Object masked = object;
      masked["apiSecret"] = std::string(kSecretMask);
      echo(">> ", masked);
    } else {
      echo(">> ", object);
    }
  }

  prepared.encoded = json::appendCompact(prepared.wire, object);
  if (prepared.encoded) prepared.wire += '\n';
  return prepared;
}

void WsClient::recycle(std::string&& buffer) {
  base::MutexLock lock(mu_);
  if (spare_.capacity() < buffer.capacity()) spare_ = std::move(buffer);
}

namespace {

// With the connection held: the envelope answering requestId, or the
// failure of the write (a ticket of no write: none to watch).
base::Result<WsMessage> awaitAnswer(ResponseQueue& responses, detail::Session::Held& held, const std::string& requestId,
                                    const detail::WriteTicket& written,
                                    std::chrono::steady_clock::time_point deadline) {
  WsMessage message;
  for (;;) {
    const auto write = held.outcome(written);
    if (write && !*write) return write->error();
    switch (responses.tryPop(message)) {
      case ResponseQueue::Pop::Message:
        if (message.requestId == requestId) return message;
        continue;
      case ResponseQueue::Pop::Closed:
        // Whether the write failed decides the error.
        if (!write && std::chrono::steady_clock::now() < deadline) break;
        return base::makeError("connection closed");
      case ResponseQueue::Pop::Timeout:
        if (std::chrono::steady_clock::now() >= deadline) return base::makeError("timeout waiting for response");
        break;
    }
    held.awaitMessage(deadline);
  }
}

}  // namespace

base::Status WsClient::writeAndWait(Prepared& prepared) {
  // What cannot be encoded is not sent at all: the node would close the
  // connection on a broken message. The id stays used up.
  if (!prepared.encoded) {
    recycle(std::move(prepared.wire));
    return prepared.encoded;
  }
  auto held = session_->acquire();
  const auto written = held.write(std::move(prepared.wire));
  for (;;) {
    if (auto outcome = held.outcome(written)) return std::move(*outcome);
    held.runOne(std::chrono::steady_clock::time_point::max());
  }
}

WsClient::Sent WsClient::send(const std::string& msgType, json::Object data) {
  Prepared prepared = prepare(msgType, std::move(data));
  base::Status written = writeAndWait(prepared);
  return Sent{std::move(prepared.requestId), std::move(written)};
}

base::Result<WsMessage> WsClient::request(const std::string& msgType, json::Object data,
                                          std::chrono::nanoseconds timeout) {
  Prepared prepared = prepare(msgType, std::move(data));
  return exchange(prepared, timeout);
}

base::Result<WsMessage> WsClient::request(const std::string& msgType, const WriteData& writeData, const DataTree& tree,
                                          std::chrono::nanoseconds timeout, std::string_view onlyMember) {
  Prepared prepared = verbose_ ? prepare(msgType, tree()) : prepare(msgType, writeData);
  return exchange(prepared, timeout, onlyMember);
}

base::Result<WsMessage> WsClient::exchange(Prepared& prepared, std::chrono::nanoseconds timeout,
                                           std::string_view onlyMember) {
  if (!prepared.encoded) return writeAndWait(prepared).error();
  auto held = session_->acquire();
  // Set and cleared while the I/O is held: an answer that comes after the
  // wait gave up is decoded whole, as whoever takes it may show it all.
  if (!onlyMember.empty()) awaited_ = Awaited{prepared.requestId, onlyMember};
  struct Forget {
    Awaited& awaited;
    ~Forget() { awaited.requestId.clear(); }
  } forget{awaited_};
  const auto written = held.write(std::move(prepared.wire));
  // The answer cannot come before the request is out, so the wait starts
  // with the write; a failed write ends it.
  return awaitAnswer(responses_, held, prepared.requestId, written, deadlineAfter(timeout));
}

base::Result<WsMessage> WsClient::waitResponse(const std::string& requestId, std::chrono::nanoseconds timeout) {
  const auto deadline = deadlineAfter(timeout);
  auto held = session_->acquire();
  return awaitAnswer(responses_, held, requestId, detail::WriteTicket(), deadline);
}

base::Status WsClient::WaitConnected(std::chrono::nanoseconds timeout) {
  const auto deadline = deadlineAfter(timeout);
  auto held = session_->acquire();
  WsMessage message;
  for (;;) {
    switch (responses_.tryPop(message)) {
      case ResponseQueue::Pop::Message:
        if (message.type == "connected") return {};
        return base::makeError("unexpected message type: " + base::shownText(message.type));
      case ResponseQueue::Pop::Closed:
        return base::makeError("unexpected message type: ");
      case ResponseQueue::Pop::Timeout:
        if (std::chrono::steady_clock::now() >= deadline) return base::makeError("connection timeout");
        break;
    }
    held.awaitMessage(deadline);
  }
}

std::optional<WsMessage> WsClient::FirstInbound(std::chrono::nanoseconds timeout) {
  WsMessage message;
  switch (responses_.popUntil(deadlineAfter(timeout), message)) {
    case ResponseQueue::Pop::Message:
      return message;
    case ResponseQueue::Pop::Closed:
      return WsMessage{};
    case ResponseQueue::Pop::Timeout:
      break;
  }
  return std::nullopt;
}

void WsClient::SetInboundTap(InboundTap tap) {
  base::MutexLock lock(tapMu_);
  tap_ = tap ? std::make_shared<const InboundTap>(std::move(tap)) : nullptr;
}

bool WsClient::tapped(const WsMessage& message) {
  std::shared_ptr<const InboundTap> tap;
  {
    base::MutexLock lock(tapMu_);
    tap = tap_;
  }
  return tap && (*tap)(message);
}

base::Status WsClient::Auth(const std::string& apiKey, const std::string& apiSecret) {
  auto answer = request("auth", json::Object{{"apiKey", apiKey}, {"apiSecret", apiSecret}}, kAnswerTimeout);
  if (!answer) return answer.error();
  if (!answer->error.empty()) return base::makeError("auth failed: " + base::shownText(answer->error));
  return {};
}

base::Status WsClient::Close() {
  return session_->close();
}

std::shared_ptr<WsClient> WsClientOf(const core::ClientManager& manager) {
  return std::static_pointer_cast<WsClient>(manager.WsClient());
}

}  // namespace client::ws
