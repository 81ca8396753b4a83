#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "client/core/client.h"
#include "client/core/manager.h"
#include "client/ws/request_wire.h"
#include "client/ws/response_queue.h"
#include "json/value.h"

namespace client::ws {

namespace detail {
class Session;
}  // namespace detail

// The WebSocket transport: one connection, its read loop, and the
// request/answer exchange on top of it. The connection's I/O runs on one
// thread at a time: a request runs it while it waits for its answer, an
// I/O thread of the client's own at all other times. The process may end
// (base::exitNow) at any moment; destruction joins the I/O thread.
class WsClient : public core::Client {
 public:
  // Dials url (ws or wss) within 10 seconds and starts the reader.
  static base::Result<std::shared_ptr<WsClient>> NewWsClient(const std::string& url, bool verbose);

  ~WsClient() override;
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Takes the first envelope: success when it is the greeting "connected".
  base::Status WaitConnected(std::chrono::nanoseconds timeout);
  base::Status Auth(const std::string& apiKey, const std::string& apiSecret);
  ResponseQueue& Responses() { return responses_; }
  // The first envelope that nothing has taken yet, whatever its type and
  // request id; an empty one once the connection has ended and nothing is
  // left; nullopt when none arrives within timeout.
  std::optional<WsMessage> FirstInbound(std::chrono::nanoseconds timeout);
  // Offered every envelope on the reading side, after the verbose echo and
  // before the queue: one it returns true for is taken and never queued.
  // It runs on whichever thread runs the connection's I/O. Null (the
  // default) queues everything.
  using InboundTap = std::function<bool(const WsMessage&)>;
  void SetInboundTap(InboundTap tap);

  base::Status CancelOrder(const core::CallContext& ctx, uint64_t orderId) override;
  // Closes the socket at once, without a closing handshake.
  base::Status Close() override;
  base::Result<core::List<core::Order>> GetOrders(const core::CallContext& ctx) override;
  base::Result<core::List<core::Position>> GetPositions(const core::CallContext& ctx) override;
  base::Result<core::OrderResponse> PlaceOrder(const core::CallContext& ctx, const core::Order& order) override;
  core::Protocol Protocol() const override { return core::kProtocolWs; }
  base::Status Subscribe(const core::CallContext& ctx, const std::string& symbol) override;

  static constexpr std::chrono::seconds kAnswerTimeout{5};

  // Exposed for tests: the request exchange itself.
  struct Sent {
    std::string requestId;
    base::Status written;
  };
  // Numbers the request, writes it and waits until the write completed.
  // While a thread waits in these (and in WaitConnected), it runs the
  // connection's I/O itself.
  Sent send(const std::string& msgType, json::Object data);
  // Writes the request and waits for the envelope that answers it; the
  // error of the write when that failed.
  base::Result<WsMessage> request(const std::string& msgType, json::Object data, std::chrono::nanoseconds timeout);
  // The same request written straight to the wire: writeData writes the
  // data members in ascending key order. tree gives them as values
  // instead, for the verbose echo.
  // With onlyMember, the caller reads no more of the answer's data than
  // that member: the answer is decoded with nothing else of it built.
  using WriteData = std::function<base::Status(detail::RequestWire&)>;
  using DataTree = std::function<json::Object()>;
  base::Result<WsMessage> request(const std::string& msgType, const WriteData& writeData, const DataTree& tree,
                                  std::chrono::nanoseconds timeout, std::string_view onlyMember = {});
  base::Result<WsMessage> waitResponse(const std::string& requestId, std::chrono::nanoseconds timeout);

 private:
  class Sink;
  struct Prepared {
    std::string requestId;
    std::string wire;  // compact JSON and "\n"; never sent when encoding failed
    base::Status encoded;
  };
  WsClient(std::unique_ptr<detail::Session> session, bool verbose);
  Prepared prepare(const std::string& msgType, json::Object data);
  Prepared prepare(const std::string& msgType, const WriteData& writeData);
  // Numbers the request and takes a buffer for it.
  Prepared numbered();
  base::Result<WsMessage> exchange(Prepared& prepared, std::chrono::nanoseconds timeout,
                                   std::string_view onlyMember = {});
  // Writes and waits for the write's completion.
  base::Status writeAndWait(Prepared& prepared);
  void recycle(std::string&& buffer);
  bool tapped(const WsMessage& message);

  base::Mutex mu_;
  int64_t reqCounter_ VO_GUARDED_BY(mu_) = 0;
  std::string spare_ VO_GUARDED_BY(mu_);  // a written buffer, kept for the next request
  bool verbose_;
  ResponseQueue responses_;
  base::Mutex tapMu_;
  std::shared_ptr<const InboundTap> tap_ VO_GUARDED_BY(tapMu_);
  // The answer a requester waits for whose data it reads one member of.
  // Only the thread that holds the connection's I/O touches it: the
  // requester while it waits, the reading side as it decodes.
  struct Awaited {
    std::string requestId;  // empty: none
    std::string_view member;
  };
  Awaited awaited_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<detail::Session> session_;
};

base::Status ConnectWs(core::ClientManager& manager, const std::string& url, bool verbose);
std::shared_ptr<WsClient> WsClientOf(const core::ClientManager& manager);

}  // namespace client::ws
