#include "client/cli/commands.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <optional>

#include "base/duration.h"
#include "client/cli/numbers.h"
#include "client/grpc/grpc_commands.h"
#include "client/ws/ws_client.h"

namespace cli {
namespace {

constexpr auto kOrderBookWait = std::chrono::seconds(5);
constexpr std::string_view kRejected = "REJECTED";
constexpr const char* kOrderBookTimeout = "Timeout waiting for orderbook";

// By Arg, in its order.
constexpr std::string_view kPlaceholders[] = {"<symbol>",   "<side>",    "<type>",    "<price>",     "<size>",
                                              "<order_id>", "<ws|grpc>", "<api_key>", "<api_secret>"};
static_assert(std::size(kPlaceholders) == static_cast<size_t>(Arg::ApiSecret) + 1);

// Runs op on the active client; start-up always leaves one, without it
// every operation fails.
template <typename Op>
Outcome onActive(const Call& call, Op op) {
  auto client = call.manager.Active();
  if (!client) return Outcome::failed(base::makeError("no active client"));
  return op(*client);
}

template <typename Value>
Outcome shown(const base::Result<Value>& result) {
  if (!result) return Outcome::failed(result.error());
  return Outcome::message(core::toJson(*result));
}

Outcome placeOrder(const Call& call) {
  const auto& words = call.words;
  const std::optional<double> price = parseNumber(words[4]);
  const std::optional<double> size = parseNumber(words[5]);
  if (!price || !size) return Outcome::refused("Invalid price or size");
  return onActive(call, [&](core::Client& client) {
    auto response = client.PlaceOrder(core::CallContext{}, core::Order{words[1], words[2], words[3], *price, *size});
    Outcome outcome = shown(response);
    // A node's refusal (gRPC status REJECTED) is shown, and it is a failure.
    outcome.rejected = response && response->status == kRejected;
    return outcome;
  });
}

Outcome cancelOrder(const Call& call) {
  const std::optional<uint64_t> id = parseOrderId(call.words[1]);
  if (!id) return Outcome::refused("Invalid order ID");
  return onActive(call, [&](core::Client& client) {
    if (auto status = client.CancelOrder(core::CallContext{}, *id); !status) return Outcome::failed(status.error());
    return Outcome::line(call.pick("{\"status\":\"cancelled\"}", "Order cancelled"));
  });
}

Outcome getOrders(const Call& call) {
  return onActive(call, [](core::Client& client) { return shown(client.GetOrders(core::CallContext{})); });
}

Outcome getPositions(const Call& call) {
  return onActive(call, [](core::Client& client) { return shown(client.GetPositions(core::CallContext{})); });
}

Outcome subscribe(const Call& call) {
  return onActive(call, [&](core::Client& client) {
    if (auto status = client.Subscribe(core::CallContext{}, call.words[1]); !status) {
      return Outcome::failed(status.error());
    }
    return Outcome::line("Subscribed to " + call.words[1]);
  });
}

// Over WebSocket the first envelope that arrives, whatever it is; one that
// carries the node's error (a refused subscription) is shown and fails.
Outcome awaitOrderBook(core::ClientManager& manager) {
  auto ws = wsclient::WsClientOf(manager);
  auto active = manager.Active();
  if (!ws || !active || active->Protocol() != core::kProtocolWs) return {};
  std::optional<wsclient::WsMessage> envelope = ws->FirstInbound(kOrderBookWait);
  if (!envelope) return Outcome::line(kOrderBookTimeout);
  Outcome outcome = Outcome::message(envelope->toJson());
  outcome.rejected = !envelope->error.empty();
  return outcome;
}

// Over gRPC a subscription of the command's own shows the first update.
Outcome awaitGrpcOrderBook(const Call& call, grpcclient::GrpcCommands& grpc) {
  auto update = grpc.FirstOrderBookUpdate(core::CallContext{}, call.words[1], kOrderBookWait);
  if (!update) return Outcome::failed(update.error());
  if (!*update) return Outcome::line(kOrderBookTimeout);
  return Outcome::message(std::move(**update));
}

// In the shell get_orderbook is another name for subscribe.
Outcome getOrderBook(const Call& call) {
  if (call.front == FrontEnd::Shell) return subscribe(call);
  auto active = call.manager.Active();
  auto grpc = grpcclient::GrpcCommandsOf(call.manager);
  if (grpc && active && active->Protocol() == core::kProtocolGrpc) return awaitGrpcOrderBook(call, *grpc);
  Outcome subscribed = subscribe(call);
  if (subscribed.kind == Outcome::Kind::Failed) return subscribed;
  return awaitOrderBook(call.manager);
}

// ping and info need the gRPC client, whichever transport is active.
Outcome ping(const Call& call) {
  auto grpc = grpcclient::GrpcCommandsOf(call.manager);
  if (!grpc) return Outcome::unavailable("Ping requires gRPC connection");
  auto latency = grpc->Ping(core::CallContext{});
  if (!latency) return Outcome::failed(latency.error());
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
  if (!nodeInfo) return Outcome::failed(nodeInfo.error());
  return Outcome::message(std::move(nodeInfo.value()));
}

}  // namespace

std::string Command::usage(FrontEnd front) const {
  // The one-shot names the program by this fixed name, whatever it was started as.
  std::string text = front == FrontEnd::OneShot ? "Usage: vo-roziro " : "Usage: ";
  text += front == FrontEnd::Shell && !shellUsageName.empty() ? shellUsageName : name;
  for (Arg arg : args) {
    text += ' ';
    text += kPlaceholders[static_cast<size_t>(arg)];
  }
  return text;
}

std::span<const Command> tradingCommands() {
  using enum Arg;
  static const Command commands[] = {
      {.name = "place_order", .oneShot = true, .args = {Symbol, Side, Type, Price, Size}, .run = placeOrder},
      {.name = "cancel_order", .oneShot = true, .args = {OrderId}, .run = cancelOrder},
      {.name = "get_orders", .oneShot = true, .run = getOrders},
      {.name = "get_positions", .oneShot = true, .run = getPositions},
      {.name = "get_orderbook", .oneShot = true, .args = {Symbol}, .run = getOrderBook, .shellUsageName = "subscribe"},
      {.name = "subscribe", .args = {Symbol}, .run = subscribe},
      {.name = "ping", .oneShot = true, .run = ping, .shellFailure = "Ping failed: "},
      {.name = "info", .oneShot = true, .run = info, .shellFailure = "GetNodeInfo failed: "},
  };
  return commands;
}

const Command* findCommand(std::span<const Command> commands, std::string_view word, FrontEnd front) {
  for (const Command& command : commands) {
    if (command.name == word && command.offeredBy(front)) return &command;
  }
  return nullptr;
}

Outcome runCall(const Command& command, const Call& call) {
  // Words beyond those needed are ignored.
  if (call.words.size() < 1 + command.args.size()) return Outcome::refused(command.usage(call.front));
  return command.run(call);
}

}  // namespace cli
