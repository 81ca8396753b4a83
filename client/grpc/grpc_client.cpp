/*
 * Carries out the client contract over gRPC. A unary call builds its request, takes the stub from
 * stub(), which makes the channel on first use, and turns the reply into core records or the
 * failed status into an error. Order-book streams go through openStream: Subscribe hands its
 * stream to streams_ with a reader running, while FirstOrderBookUpdate keeps its own for one read.
 * The mutex guards the stub, the closed flag and the stream list, but is not held during a unary
 * call or while a stream opens. After Close, stub() gives null and calls fail with the status from
 * closedStatus.
 */
#include "client/grpc/grpc_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <string>
#include <utility>

#include "base/control_bytes.h"
#include "base/duration.h"
#include "base/output.h"
#include "client/core/message_size.h"
#include "client/grpc/library.h"
#include "client/grpc/order_book_stream.h"
#include "client/grpc/render.h"

namespace client::rpc {
namespace {

// Made locally for calls that find no stub, and reused for the error of a second Close, so that
// both read alike.
grpc::Status closedStatus() {
  return grpc::Status(grpc::StatusCode::CANCELLED, "the client connection is closing");
}

base::Error callError(const char* method, const grpc::Status& status) {
  return base::makeError(std::string("grpc ") + method + " failed: " + statusText(status));
}

// A number that the enumeration has no name for is kept as digits: an unnamed 99 gives "99"
// instead of an error or an empty text.
std::string enumText(const google::protobuf::EnumDescriptor* type, int number) {
  if (const auto* value = type->FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

void logRequest(const char* method, const google::protobuf::Message& request) {
  base::writeOut(std::string(">> gRPC ") + method + ": " + textForm(request) + "\n");
}

void logResponse(const google::protobuf::Message& response) {
  base::writeOut("<< gRPC Response: " + textForm(response) + "\n");
}

// One unary call through the stub of an open client.
template <class Call>
grpc::Status unary(const std::shared_ptr<doded::DODEDService::Stub>& stub, Call&& call) {
  // A null stub means that the client is closed, so the call ends here and nothing is sent.
  if (!stub) return closedStatus();
  // A ClientContext serves a single call and cannot be reused, hence a new one each time.
  grpc::ClientContext context;
  return call(*stub, &context);
}

}  // namespace

// Neither contacts the node nor checks the address: an unreachable node shows up as the error of
// the first call, not here.
base::Result<std::shared_ptr<GrpcClient>> GrpcClient::NewGrpcClient(const std::string& address, bool verbose) {
  return std::make_shared<GrpcClient>(address, verbose);
}

GrpcClient::GrpcClient(std::string address, bool verbose) : address_(std::move(address)), verbose_(verbose) {}

GrpcClient::~GrpcClient() {
  std::list<std::unique_ptr<OrderBookStream>> streams;
  {
    base::MutexLock lock(mu_);
    // Moved out under the lock but destroyed after it, so that the mutex is not held while the
    // reader threads are joined.
    streams.swap(streams_);
    stub_.reset();
    closed_.reset();
  }
  // Each stream cancels its call and joins its reader on destruction.
  streams.clear();
}

std::shared_ptr<doded::DODEDService::Stub> GrpcClient::stub() const {
  // Held across the check and the creation, so that two first calls at once share one channel.
  // Testing isClosed_ as well keeps a call after Close from making a new one.
  base::MutexLock lock(mu_);
  if (!stub_ && !isClosed_) {
    // The channel starts the library (its threads among it) and resolves
    // and connects nothing yet: that happens within this first call.
    grpc::ChannelArguments args;
    // The setters take an int, and 104857600 lies well below its limit of 2147483647.
    constexpr int limit = static_cast<int>(core::kMaxMessageBytes);
    args.SetMaxReceiveMessageSize(limit);
    args.SetMaxSendMessageSize(limit);
    stub_ = std::make_shared<doded::DODEDService::Stub>(
        grpc::CreateCustomChannel(address_, grpc::InsecureChannelCredentials(), args));
  }
  return stub_;
}

core::Protocol GrpcClient::Protocol() const {
  return core::kProtocolGrpc;
}

base::Result<core::OrderResponse> GrpcClient::PlaceOrder(const core::CallContext&, const core::Order& order) {
  // Both words are parsed before the request is built, so a refused side or type returns without
  // anything being logged or sent.
  const auto side = parseOrderSide(order.side);
  if (!side) return side.error();
  const auto type = parseOrderType(order.type);
  if (!type) return type.error();
  doded::PlaceOrderRequest request;
  request.set_symbol(order.symbol);
  request.set_type(*type);
  request.set_side(*side);
  request.set_price(order.price);
  request.set_size(order.size);
  request.set_user_id(kUserId);
  if (verbose_) logRequest("PlaceOrder", request);
  doded::PlaceOrderResponse response;
  // The shared pointer from stub() is a temporary that lives until the whole call has returned. A
  // Close in the meantime therefore cannot destroy the stub in use.
  const grpc::Status status =
      unary(stub(), [&](auto& s, grpc::ClientContext* context) { return s.PlaceOrder(context, request, &response); });
  if (!status.ok()) return callError("PlaceOrder", status);
  if (verbose_) logResponse(response);
  // The error field stays empty, because a failed call has already returned above as an Error; the
  // JSON form of this result then has no "error" key.
  core::OrderResponse result;
  result.orderId = response.order_id();
  result.status = enumText(doded::OrderStatus_descriptor(), response.status());
  result.message = response.message();
  return result;
}

base::Status GrpcClient::CancelOrder(const core::CallContext&, uint64_t orderId) {
  doded::CancelOrderRequest request;
  request.set_order_id(orderId);
  request.set_user_id(kUserId);
  if (verbose_) logRequest("CancelOrder", request);
  doded::CancelOrderResponse response;
  const grpc::Status status =
      unary(stub(), [&](auto& s, grpc::ClientContext* context) { return s.CancelOrder(context, request, &response); });
  if (!status.ok()) return callError("CancelOrder", status);
  if (verbose_) logResponse(response);
  // The call can succeed while the node refuses the cancel, so the reply's own flag is checked
  // after the status.
  if (!response.success()) return base::makeError("cancel failed: " + base::shownText(response.message()));
  return {};
}

base::Result<core::List<core::Order>> GrpcClient::GetOrders(const core::CallContext&) {
  doded::GetOrdersRequest request;
  request.set_user_id(kUserId);
  if (verbose_) logRequest("GetOrders", request);
  doded::GetOrdersResponse response;
  const grpc::Status status =
      unary(stub(), [&](auto& s, grpc::ClientContext* context) { return s.GetOrders(context, request, &response); });
  if (!status.ok()) return callError("GetOrders", status);
  // Only the count is logged here, not the orders themselves.
  if (verbose_) base::writeOut("<< gRPC Response: " + std::to_string(response.orders_size()) + " orders\n");
  core::List<core::Order> orders;
  // A repeated field cannot tell "absent" from "empty", so zero orders come back as an absent
  // list, which prints as null and not as [].
  if (response.orders_size() == 0) return orders;
  // The optional starts without a vector; it must hold one before reserve and emplace_back can
  // reach it.
  orders.emplace();
  orders->reserve(static_cast<size_t>(response.orders_size()));
  for (const doded::Order& wire : response.orders()) {
    core::Order& order = orders->emplace_back();
    order.symbol = wire.symbol();
    order.side = enumText(doded::OrderSide_descriptor(), wire.side());
    order.type = enumText(doded::OrderType_descriptor(), wire.type());
    order.price = wire.price();
    order.size = wire.size();
  }
  return orders;
}

base::Result<core::List<core::Position>> GrpcClient::GetPositions(const core::CallContext&) {
  doded::GetPositionsRequest request;
  request.set_user_id(kUserId);
  if (verbose_) logRequest("GetPositions", request);
  doded::GetPositionsResponse response;
  const grpc::Status status =
      unary(stub(), [&](auto& s, grpc::ClientContext* context) { return s.GetPositions(context, request, &response); });
  if (!status.ok()) return callError("GetPositions", status);
  if (verbose_) base::writeOut("<< gRPC Response: " + std::to_string(response.positions_size()) + " positions\n");
  core::List<core::Position> positions;
  // As in GetOrders, no positions means an absent list.
  if (response.positions_size() == 0) return positions;
  positions.emplace();
  positions->reserve(static_cast<size_t>(response.positions_size()));
  for (const doded::Position& wire : response.positions()) {
    core::Position& position = positions->emplace_back();
    position.symbol = wire.symbol();
    position.size = wire.size();
    position.entryPrice = wire.entry_price();
    position.markPrice = wire.mark_price();
    position.pnl = wire.pnl();
  }
  return positions;
}

// The common start of Subscribe and FirstOrderBookUpdate. The caller gets sole ownership of a
// stream that is open but not yet read, and must choose between StartReader and ReadFirst.
base::Result<std::unique_ptr<OrderBookStream>> GrpcClient::openStream(const std::string& symbol) {
  doded::StreamOrderBookRequest request;
  request.set_symbol(symbol);
  request.set_depth(20);
  if (verbose_) logRequest("StreamOrderBook", request);
  auto stub = this->stub();
  if (!stub) return callError("StreamOrderBook", closedStatus());
  // Ended streams leave the list only here, when the next one is opened; until then they stay in
  // streams_ with their finished threads.
  reapFinishedStreams();
  auto stream = std::make_unique<OrderBookStream>(stub, verbose_);
  const grpc::Status status = stream->Open(request);
  if (!status.ok()) return callError("StreamOrderBook", status);
  return stream;
}

base::Status GrpcClient::Subscribe(const core::CallContext&, const std::string& symbol) {
  auto stream = openStream(symbol);
  if (!stream) return stream.error();
  // Held until the stream is in the list. Close therefore either ran before, and isClosed_ tells,
  // or runs later and finds the stream there to cancel.
  base::MutexLock lock(mu_);
  // A Close that ran while the stream was opening has not seen it.
  if (isClosed_) (*stream)->Cancel();
  (*stream)->StartReader();
  streams_.push_back(std::move(stream.value()));
  return {};
}

base::Result<std::optional<json::Value>> GrpcClient::FirstOrderBookUpdate(const core::CallContext&,
                                                                          const std::string& symbol,
                                                                          std::chrono::nanoseconds timeout) {
  // This stream never enters streams_; it belongs to this call and is destroyed on return,
  // whichever way the read ends.
  auto stream = openStream(symbol);
  if (!stream) return stream.error();
  const OrderBookStream::First first = (*stream)->ReadFirst(timeout);
  switch (first.kind) {
    case OrderBookStream::First::Kind::Update:
      return std::optional<json::Value>(renderMessage(first.update));
    case OrderBookStream::First::Kind::Timeout:
      // An empty optional is a success: the stream was open, but no update came within the
      // timeout.
      return std::optional<json::Value>();
    case OrderBookStream::First::Kind::Ended:
      break;
  }
  return base::makeError("grpc StreamOrderBook failed: " + streamEndText(first.status));
}

void GrpcClient::reapFinishedStreams() {
  std::list<std::unique_ptr<OrderBookStream>> finished;
  {
    base::MutexLock lock(mu_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      // The iterator moves on before the splice. Spliced first, the node would belong to the other
      // list, and the loop would go on walking there.
      auto current = it++;
      if ((*current)->Finished()) finished.splice(finished.end(), streams_, current);
    }
  }
  finished.clear();  // joins threads that have already returned
}

base::Result<int64_t> GrpcClient::Ping(const core::CallContext&) {
  // Two clocks are read: the wall clock gives the timestamp sent to the node, and the steady clock
  // measures the latency, so that setting the system time during the call cannot distort it.
  const auto wallStart = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  doded::PingRequest request;
  request.set_timestamp(std::chrono::duration_cast<std::chrono::nanoseconds>(wallStart.time_since_epoch()).count());
  doded::PingResponse response;
  const grpc::Status status =
      unary(stub(), [&](auto& s, grpc::ClientContext* context) { return s.Ping(context, request, &response); });
  if (!status.ok()) return callError("Ping", status);
  // Taken before the verbose line is printed, so output time does not count. The first call on a
  // client does include making the channel and connecting.
  const int64_t latency =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (verbose_) {
    base::writeOut("Ping response: " + base::shownText(response.message()) +
                   " (latency: " + base::formatDuration(latency) + ")\n");
  }
  return latency;
}

base::Result<doded::NodeInfo> GrpcClient::GetNodeInfo(const core::CallContext&) {
  doded::GetNodeInfoRequest request;
  doded::NodeInfo response;
  const grpc::Status status =
      unary(stub(), [&](auto& s, grpc::ClientContext* context) { return s.GetNodeInfo(context, request, &response); });
  if (!status.ok()) return callError("GetNodeInfo", status);
  return response;
}

// GetNodeInfo returns the protobuf message for callers within this transport; this renders it as
// JSON for front ends that know no protobuf types.
base::Result<json::Value> GrpcClient::NodeInfo(const core::CallContext& ctx) {
  auto info = GetNodeInfo(ctx);
  if (!info) return info.error();
  return renderMessage(*info);
}

base::Status GrpcClient::Close() {
  base::MutexLock lock(mu_);
  if (isClosed_) return base::makeError(statusText(closedStatus()));
  // Open streams end with code Canceled; their readers finish on their
  // own and the last of them releases the channel.
  for (auto& stream : streams_) stream->Cancel();
  // With stub_ null and isClosed_ set, stub() gives null from now on, while closed_ keeps the
  // channel until destruction. If no call was ever made, the moved pointer is null and no channel
  // comes into being.
  closed_ = std::move(stub_);
  isClosed_ = true;
  return {};
}

base::Status ConnectGrpc(core::ClientManager& manager, const std::string& address, bool verbose) {
  // Runs before the client exists, and so before stub() can make its channel.
  prepareLibrary();
  // Connect runs the factory before it returns, so capturing the arguments by reference is enough.
  return manager.Connect(core::ClientManager::Slot::Grpc, [&]() -> base::Result<std::shared_ptr<core::Client>> {
    auto made = GrpcClient::NewGrpcClient(address, verbose);
    if (!made) return made.error();
    return std::shared_ptr<core::Client>(std::move(made.value()));
  });
}

std::shared_ptr<GrpcClient> GrpcClientOf(const core::ClientManager& manager) {
  // The cast is unchecked: it relies on the gRPC slot holding a GrpcClient, as ConnectGrpc puts
  // there. An empty slot gives null.
  return std::static_pointer_cast<GrpcClient>(manager.GrpcClient());
}

}  // namespace client::rpc
