#include "client/cli/commands.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/duration.h"
#include "client/cli/numbers.h"
#include "client/grpc/grpc_commands.h"
#include "client/ws/ws_client.h"

namespace cli {
namespace {

constexpr auto kOrderBookWait = std::chrono::seconds(5);
constexpr std::string_view kRejected = "REJECTED";
constexpr std::string_view kFailed = "Failed: ";

// The active client; start-up always leaves one, without it every operation fails.
std::shared_ptr<core::Client> activeClient(const Call& call) {
  return call.manager.Active();
}

Outcome noActiveClient() {
  return Outcome::failed("no active client");
}

Outcome placeOrder(const Call& call) {
  const auto& words = call.words;
  const std::optional<double> price = parseNumber(words[4]);
  const std::optional<double> size = parseNumber(words[5]);
  if (!price || !size) return Outcome::refused("Invalid price or size");
  auto client = activeClient(call);
  if (!client) return noActiveClient();
  auto response = client->PlaceOrder(core::CallContext{}, core::Order{words[1], words[2], words[3], *price, *size});
  if (!response) return Outcome::failed(response.error().message);
  Outcome shown = Outcome::message(core::toJson(*response));
  // A node's refusal (gRPC status REJECTED) is shown, and it is a failure.
  shown.rejected = response->status == kRejected;
  return shown;
}

Outcome cancelOrder(const Call& call) {
  const std::optional<uint64_t> id = parseOrderId(call.words[1]);
  if (!id) return Outcome::refused("Invalid order ID");
  auto client = activeClient(call);
  if (!client) return noActiveClient();
  if (auto status = client->CancelOrder(core::CallContext{}, *id); !status)
    return Outcome::failed(status.error().message);
  return Outcome::line(std::string(call.pick("{\"status\":\"cancelled\"}", "Order cancelled")));
}

template <typename List>
Outcome listed(base::Result<List> list) {
  if (!list) return Outcome::failed(list.error().message);
  return Outcome::message(core::toJson(*list));
}

Outcome getOrders(const Call& call) {
  auto client = activeClient(call);
  if (!client) return noActiveClient();
  return listed(client->GetOrders(core::CallContext{}));
}

Outcome getPositions(const Call& call) {
  auto client = activeClient(call);
  if (!client) return noActiveClient();
  return listed(client->GetPositions(core::CallContext{}));
}

// Subscribes the active client to the symbol of words[1]; the shell then
// shows that line, the one-shot goes on to wait for the book.
Outcome subscribe(const Call& call) {
  auto client = activeClient(call);
  if (!client) return noActiveClient();
  if (auto status = client->Subscribe(core::CallContext{}, call.words[1]); !status) {
    return Outcome::failed(status.error().message);
  }
  return Outcome::line("Subscribed to " + call.words[1]);
}

// Over WebSocket the first envelope that arrives, whatever it is; over gRPC
// the reader task prints the book, so nothing waits.
Outcome awaitOrderBook(core::ClientManager& manager) {
  auto ws = wsclient::WsClientOf(manager);
  if (!ws) return Outcome::nothing();
  auto active = manager.Active();
  if (!active || active->Protocol() != core::kProtocolWs) return Outcome::nothing();
  std::optional<wsclient::WsMessage> envelope = ws->FirstInbound(kOrderBookWait);
  if (!envelope) return Outcome::line("Timeout waiting for orderbook");
  return Outcome::message(envelope->toJson());
}

// In the shell get_orderbook is another name for subscribe.
Outcome getOrderBook(const Call& call) {
  Outcome subscribed = subscribe(call);
  if (call.front == FrontEnd::Shell || subscribed.kind != Outcome::Kind::Line) return subscribed;
  return awaitOrderBook(call.manager);
}

// ping and info need the gRPC client, whichever transport is active.
Outcome ping(const Call& call) {
  auto grpc = grpcclient::GrpcCommandsOf(call.manager);
  if (!grpc) return Outcome::unavailable("Ping requires gRPC connection");
  auto latency = grpc->Ping(core::CallContext{});
  if (!latency) return Outcome::failed(latency.error().message);
  if (call.front == FrontEnd::Shell) return Outcome::line("Pong! Latency: " + base::formatDuration(*latency));
  char line[96];
  std::snprintf(line, sizeof line, "{\"latency_ns\":%" PRId64 ",\"latency_ms\":%.3f}", *latency,
                static_cast<double>(*latency) / 1000000.0);
  return Outcome::line(line);
}

Outcome info(const Call& call) {
  auto grpc = grpcclient::GrpcCommandsOf(call.manager);
  if (!grpc) return Outcome::unavailable("Info requires gRPC connection");
  auto nodeInfo = grpc->NodeInfo(core::CallContext{});
  if (!nodeInfo) return Outcome::failed(nodeInfo.error().message);
  return Outcome::message(std::move(nodeInfo.value()));
}

}  // namespace

std::span<const Command> tradingCommands() {
  using enum Arg;
  static const Command commands[] = {
      {"place_order",
       kBothFrontEnds,
       {Symbol, Side, Type, Price, Size},
       "Usage: vo-roziro place_order <symbol> <side> <type> <price> <size>",
       "Usage: place_order <symbol> <side> <type> <price> <size>",
       kFailed,
       placeOrder},
      {"cancel_order",
       kBothFrontEnds,
       {OrderId},
       "Usage: vo-roziro cancel_order <order_id>",
       "Usage: cancel_order <order_id>",
       kFailed,
       cancelOrder},
      {"get_orders", kBothFrontEnds, {}, {}, {}, kFailed, getOrders},
      {"get_positions", kBothFrontEnds, {}, {}, {}, kFailed, getPositions},
      {"get_orderbook",
       kBothFrontEnds,
       {Symbol},
       "Usage: vo-roziro get_orderbook <symbol>",
       "Usage: subscribe <symbol>",
       kFailed,
       getOrderBook},
      {"subscribe", kShellOnly, {Symbol}, {}, "Usage: subscribe <symbol>", kFailed, subscribe},
      {"ping", kBothFrontEnds, {}, {}, {}, "Ping failed: ", ping},
      {"info", kBothFrontEnds, {}, {}, {}, "GetNodeInfo failed: ", info},
  };
  return commands;
}

const Command* findCommand(std::span<const Command> commands, std::string_view word, FrontEnd front) {
  for (const Command& command : commands) {
    if (command.name == word && command.servesFrontEnd(front)) return &command;
  }
  return nullptr;
}

Outcome runCall(const Command& command, const Call& call) {
  // Arguments are checked before anything is sent; words beyond those needed are ignored.
  if (call.words.size() < 1 + command.args.size()) {
    return Outcome::refused(std::string(call.pick(command.oneShotUsage, command.shellUsage)));
  }
  return command.run(call);
}

}  // namespace cli
