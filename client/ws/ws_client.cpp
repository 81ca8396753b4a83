#include "client/ws/ws_client.h"

#include <string_view>
#include <utility>

#include "base/output.h"
#include "client/ws/session.h"
#include "json/json.h"

namespace wsclient {
namespace {

constexpr std::chrono::seconds kDialTimeout{10};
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
    auto decoded = json::decodeEnvelope(text);
    if (!decoded) {
      // Nothing after a message that fails to decode is read.
      client_.responses_.close();
      return Next::Stop;
    }
    if (client_.verbose_) echo("<< ", decoded->toJson());
    return client_.responses_.push(std::move(decoded.value())) ? Next::Read : Next::Pause;
  }

  void onReadEnd(const detail::ReadEnd& end) override {
    // Going away (1001) and a connection that ended without a close frame
    // (1006) are ordinary ends; any other close is reported.
    if (end.closeFrame && end.code != 1001 && end.code != 1006) {
      base::writeErr("ws read error: " + detail::closeErrorText(end.code, end.reason) + "\n");
    }
    client_.responses_.close();
  }

  void onWritten(int64_t seq, bool wake, std::string error, std::string&& buffer) override {
    client_.responses_.writeDone(seq, std::move(error), wake);
    client_.recycle(std::move(buffer));
  }

 private:
  WsClient& client_;
};

base::Result<std::shared_ptr<WsClient>> WsClient::NewWsClient(const std::string& url, bool verbose) {
  auto parsed = detail::parseUrl(url);
  if (!parsed) return base::wrap("dial failed: ", parsed.error());
  auto session = detail::dial(*parsed, std::chrono::steady_clock::now() + kDialTimeout);
  if (!session) return session.error();
  std::shared_ptr<WsClient> client(new WsClient(std::move(session.value()), verbose));
  return client;
}

WsClient::WsClient(std::unique_ptr<detail::Session> session, bool verbose)
    : verbose_(verbose), sink_(std::make_unique<Sink>(*this)), session_(std::move(session)) {
  responses_.setRoomCallback([this] { session_->resumeRead(); });
  session_->start(*sink_);
}

WsClient::~WsClient() {
  // Joins the I/O thread while everything it calls into is still alive.
  session_.reset();
}

WsClient::Prepared WsClient::prepare(const std::string& msgType, json::Object data) {
  Prepared prepared;
  {
    std::lock_guard lock(mu_);
    prepared.seq = ++reqCounter_;
    prepared.wire = std::move(spare_);
  }
  prepared.requestId = "req-" + std::to_string(prepared.seq);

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

  prepared.wire.clear();
  prepared.encoded = json::appendCompact(prepared.wire, object);
  if (prepared.encoded) {
    prepared.wire += '\n';
  } else {
    // The message is still sent, empty.
    prepared.wire.clear();
  }
  return prepared;
}

void WsClient::recycle(std::string&& buffer) {
  std::lock_guard lock(mu_);
  if (spare_.capacity() < buffer.capacity()) spare_ = std::move(buffer);
}

base::Status WsClient::writeAndWait(Prepared& prepared) {
  std::string error;
  if (auto done = session_->writeNow(prepared.wire)) {
    error = std::move(*done);
    recycle(std::move(prepared.wire));
  } else {
    session_->write(std::move(prepared.wire), prepared.seq, true);
    error = responses_.waitWritten(prepared.seq);
  }
  if (!prepared.encoded) return prepared.encoded;
  if (!error.empty()) return base::makeError(std::move(error));
  return {};
}

WsClient::Sent WsClient::send(const std::string& msgType, json::Object data) {
  Prepared prepared = prepare(msgType, std::move(data));
  base::Status written = writeAndWait(prepared);
  return Sent{std::move(prepared.requestId), std::move(written)};
}

base::Result<WsMessage> WsClient::request(const std::string& msgType, json::Object data,
                                          std::chrono::nanoseconds timeout) {
  Prepared prepared = prepare(msgType, std::move(data));
  if (!prepared.encoded) {
    base::Status written = writeAndWait(prepared);
    return written.error();
  }
  if (auto done = session_->writeNow(prepared.wire)) {
    recycle(std::move(prepared.wire));
    if (!done->empty()) return base::makeError(std::move(*done));
    return waitResponse(prepared.requestId, timeout);
  }
  // Through the I/O thread the request does not wait for its write on its
  // own: the answer cannot come before it, and a failed write wakes the
  // wait. That spares a thread hand-off per request.
  const auto deadline = deadlineAfter(timeout);
  session_->write(std::move(prepared.wire), prepared.seq, false);
  WsMessage message;
  std::string writeError;
  for (;;) {
    switch (responses_.waitAnswer(deadline, prepared.seq, message, writeError)) {
      case ResponseQueue::Wait::Message:
        if (message.requestId == prepared.requestId) return message;
        break;
      case ResponseQueue::Wait::WriteFailed:
        return base::makeError(std::move(writeError));
      case ResponseQueue::Wait::Closed:
        return base::makeError("connection closed");
      case ResponseQueue::Wait::Timeout:
        return base::makeError("timeout waiting for response");
    }
  }
}

base::Result<WsMessage> WsClient::waitResponse(const std::string& requestId, std::chrono::nanoseconds timeout) {
  const auto deadline = deadlineAfter(timeout);
  WsMessage message;
  for (;;) {
    switch (responses_.popUntil(deadline, message)) {
      case ResponseQueue::Pop::Message:
        if (message.requestId == requestId) return message;
        break;
      case ResponseQueue::Pop::Closed:
        return base::makeError("connection closed");
      case ResponseQueue::Pop::Timeout:
        return base::makeError("timeout waiting for response");
    }
  }
}

base::Status WsClient::WaitConnected(std::chrono::nanoseconds timeout) {
  WsMessage message;
  switch (responses_.popUntil(deadlineAfter(timeout), message)) {
    case ResponseQueue::Pop::Message:
      if (message.type == "connected") return {};
      return base::makeError("unexpected message type: " + message.type);
    case ResponseQueue::Pop::Closed:
      return base::makeError("unexpected message type: ");
    case ResponseQueue::Pop::Timeout:
      break;
  }
  return base::makeError("connection timeout");
}

base::Status WsClient::Auth(const std::string& apiKey, const std::string& apiSecret) {
  auto answer = request("auth", json::Object{{"apiKey", apiKey}, {"apiSecret", apiSecret}}, kAnswerTimeout);
  if (!answer) return answer.error();
  if (!answer->error.empty()) return base::makeError("auth failed: " + answer->error);
  return {};
}

base::Status WsClient::Close() {
  std::string error = session_->close();
  if (!error.empty()) return base::makeError(std::move(error));
  return {};
}

base::Status ConnectWs(core::ClientManager& manager, const std::string& url, bool verbose) {
  return manager.Connect(core::ClientManager::Slot::Ws, [&]() -> base::Result<std::shared_ptr<core::Client>> {
    auto client = WsClient::NewWsClient(url, verbose);
    if (!client) return client.error();
    return std::shared_ptr<core::Client>(std::move(client.value()));
  });
}

std::shared_ptr<WsClient> WsClientOf(const core::ClientManager& manager) {
  return std::static_pointer_cast<WsClient>(manager.WsClient());
}

}  // namespace wsclient
