/*
 * Implements the client's commands once for both front ends. A front end looks up a command with
 * findCommand and hands it to runCall, which checks the word count before calling the handler from
 * the table. Handlers reach the node through the manager's active client, or through the gRPC or
 * WebSocket client where only that one will do, and print nothing: what happened goes back as an
 * Outcome. The same table yields the usage lines and the help text, so a new command needs a
 * handler and a table entry.
 */
#include "client/cli/commands.h"

#include <chrono>
#include <iterator>
#include <optional>

#include "base/duration.h"
#include "base/unicode.h"
#include "client/cli/numbers.h"
#include "client/grpc/grpc_commands.h"
#include "client/ws/ws_client.h"
#include "json/json.h"

namespace client::cli {
namespace {

constexpr auto kOrderBookWait = std::chrono::seconds(5);
constexpr std::string_view kRejected = "REJECTED";
constexpr const char* kOrderBookTimeout = "Timeout waiting for orderbook";

// These lists are kept sorted, as fixedValues promises, and have static storage because kArgs
// holds spans into them.
constexpr std::string_view kSides[] = {"buy", "sell"};
constexpr std::string_view kOrderTypes[] = {"limit", "market", "stop", "stop_limit"};
constexpr std::string_view kProtocols[] = {"grpc", "ws"};

struct ArgSpec {
  std::string_view placeholder;
  std::span<const std::string_view> values = {};
};

// By Arg, in its order.
constexpr ArgSpec kArgs[] = {{"<symbol>"},    {"<side>", kSides}, {"<type>", kOrderTypes},   {"<price>"},
                             {"<size>"},      {"<order_id>"},     {"<ws|grpc>", kProtocols}, {"<api_key>"},
                             {"<api_secret>"}};
// Catches an Arg added without its row as long as ApiSecret stays last. It compares counts, not
// order, so a new row must stand at its enumerator's position.
static_assert(std::size(kArgs) == static_cast<size_t>(Arg::ApiSecret) + 1);

const ArgSpec& specOf(Arg arg) {
  return kArgs[static_cast<size_t>(arg)];
}

// A command's form: its name and the placeholders of its arguments.
std::string form(std::string_view name, const std::vector<Arg>& args) {
  // For cancel_order this gives "cancel_order <order_id>".
  std::string text(name);
  for (Arg arg : args) {
    text += ' ';
    text += specOf(arg).placeholder;
  }
  return text;
}

// A compact JSON line; the values given here always encode.
Outcome jsonLine(const json::Value& value) {
  auto text = json::encodeCompact(value);
  if (!text) return Outcome::failed(text.error());
  return Outcome::line(std::move(*text));
}

// Runs op on the active client; start-up always leaves one, without it
// every operation fails.
template <typename Op>
Outcome onActive(const Call& call, Op op) {
  // Held in a local while op runs, since op gets only a reference to the client.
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
  // words[0] is the command, so price and size are words 4 and 5; runCall has already made sure
  // that they exist.
  const std::optional<double> price = parseNumber(words[4]);
  const std::optional<double> size = parseNumber(words[5]);
  // Both numbers are checked before the client is touched, so a bad one is refused with nothing
  // sent. Symbol, side and type go on as typed.
  if (!price || !size) return Outcome::refused("Invalid price or size");
  return onActive(call, [&](core::Client& client) {
    auto response = client.PlaceOrder(core::CallContext{}, core::Order{words[1], words[2], words[3], *price, *size});
    // The indented JSON travels in the outcome's text, with its result left empty.
    Outcome outcome = response ? Outcome::indented(core::indentedJson(*response)) : Outcome::failed(response.error());
    // A node's refusal (gRPC status REJECTED) is shown, and it is a failure.
    outcome.rejected = response && response->status == kRejected;
    return outcome;
  });
}

Outcome cancelOrder(const Call& call) {
  const std::optional<uint64_t> id = parseOrderId(call.words[1]);
  if (!id) return Outcome::refused("Invalid order ID");
  return onActive(call, [&](core::Client& client) {
    // The answer is only a status, so the confirmation is made here: a sentence for the shell, a
    // JSON line for the one-shot.
    if (auto status = client.CancelOrder(core::CallContext{}, *id); !status) return Outcome::failed(status.error());
    if (call.front == FrontEnd::Shell) return Outcome::line("Order cancelled");
    return jsonLine(json::Object{{"status", "cancelled"}});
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
  auto ws = ws::WsClientOf(manager);
  auto active = manager.Active();
  // Without an active WebSocket client there is nothing to wait for; the empty outcome has kind
  // Nothing.
  if (!ws || !active || active->Protocol() != core::kProtocolWs) return {};
  std::optional<ws::WsMessage> envelope = ws->FirstInbound(kOrderBookWait);
  // Running out of time is an ordinary line, not a failure, here as in the gRPC variant.
  if (!envelope) return Outcome::line(kOrderBookTimeout);
  Outcome outcome = Outcome::message(envelope->toJson());
  outcome.rejected = !envelope->error.empty();
  return outcome;
}

// Over gRPC a subscription of the command's own shows the first update.
Outcome awaitGrpcOrderBook(const Call& call, rpc::GrpcCommands& grpc) {
  auto update = grpc.FirstOrderBookUpdate(core::CallContext{}, call.words[1], kOrderBookWait);
  // The update has two layers: an error means the call failed, an empty optional that no update
  // came in time. Only after both checks may the value be moved out.
  if (!update) return Outcome::failed(update.error());
  if (!*update) return Outcome::line(kOrderBookTimeout);
  return Outcome::message(std::move(**update));
}

// In the shell get_orderbook is another name for subscribe.
Outcome getOrderBook(const Call& call) {
  if (call.front == FrontEnd::Shell) return subscribe(call);
  auto active = call.manager.Active();
  auto grpc = rpc::GrpcCommandsOf(call.manager);
  // Both conditions count: a gRPC client may exist while WebSocket is the active transport, and
  // then the update must be awaited there.
  if (grpc && active && active->Protocol() == core::kProtocolGrpc) return awaitGrpcOrderBook(call, *grpc);
  // The subscription has to come before the wait. Its "Subscribed to" line is dropped here; only a
  // failure is passed on, since subscribe gives either Failed or Line.
  Outcome subscribed = subscribe(call);
  if (subscribed.kind == Outcome::Kind::Failed) return subscribed;
  return awaitOrderBook(call.manager);
}

// ping and info need the gRPC client, whichever transport is active.
Outcome ping(const Call& call) {
  auto grpc = rpc::GrpcCommandsOf(call.manager);
  if (!grpc) return Outcome::unavailable("Ping requires gRPC connection");
  auto latency = grpc->Ping(core::CallContext{});
  if (!latency) return Outcome::failed(latency.error());
  if (call.front == FrontEnd::Shell) return Outcome::line("Pong! Latency: " + base::formatDuration(*latency));
  // The same latency in two units: 1500000 ns is 1.5 ms. The cast keeps the division from cutting
  // off the fraction.
  return jsonLine(json::Record{{"latency_ns", *latency},
                               {"latency_ms", json::Decimal{static_cast<double>(*latency) / 1000000.0, 3}}});
}

Outcome info(const Call& call) {
  auto grpc = rpc::GrpcCommandsOf(call.manager);
  if (!grpc) return Outcome::unavailable("Info requires gRPC connection");
  auto nodeInfo = grpc->NodeInfo(core::CallContext{});
  if (!nodeInfo) return Outcome::failed(nodeInfo.error());
  return Outcome::message(std::move(nodeInfo.value()));
}

// The shell's own commands.

Outcome help(const Call&) {
  // Built on the first call and kept, which works because the table does not change while the
  // program runs.
  static const std::string text = helpText();
  return Outcome::line(text);
}

Outcome quit(const Call&) {
  Outcome goodbye = Outcome::line("Goodbye");
  // The handler does not end anything itself; the shell reads this flag after showing the text.
  goodbye.endsShell = true;
  return goodbye;
}

Outcome protocol(const Call& call) {
  return Outcome::line("Active protocol: " + activeProtocol(call.manager));
}

Outcome switchProtocol(const Call& call) {
  // Lower-cased first, so "WS" selects ws, and the confirmation shows the lower-case name too.
  const std::string proto = base::toLowerUnicode(call.words[1]);
  if (auto status = call.manager.SwitchProtocol(proto); !status) return Outcome::failed(status.error());
  return Outcome::line("Switched to " + proto);
}

Outcome authenticate(const Call& call) {
  auto ws = ws::WsClientOf(call.manager);
  if (!ws) return Outcome::unavailable("Auth requires WebSocket connection");
  // Key, then secret: the order of the args in the command's table entry.
  if (auto status = ws->Auth(call.words[1], call.words[2]); !status) return Outcome::failed(status.error());
  return Outcome::line("Authenticated successfully");
}

}  // namespace

std::span<const std::string_view> fixedValues(Arg arg) {
  return specOf(arg).values;
}

std::string activeProtocol(const core::ClientManager& manager) {
  auto client = manager.Active();
  return client ? client->Protocol() : std::string();
}

std::string Command::usage(FrontEnd front) const {
  // The one-shot names the program by this fixed name, whatever it was started as.
  const std::string_view prefix = front == FrontEnd::OneShot ? "Usage: vo-roziro " : "Usage: ";
  // For get_orderbook the shell shows "Usage: subscribe <symbol>", while the one-shot keeps the
  // name get_orderbook after its own prefix.
  return std::string(prefix) + form(front == FrontEnd::Shell && !shellUsageName.empty() ? shellUsageName : name, args);
}

std::span<const Command> commandTable() {
  using enum Arg;
  // Static, so the returned span and the pointers findCommand takes from it stay valid. The size
  // of args sets how many words a command needs, and their order must match the indexes its
  // handler reads. Entry order is also help order: exit has no help of its own and so must
  // directly follow quit, whose entry names both.
  static const Command commands[] = {
      {.name = "place_order",
       .oneShot = true,
       .args = {Symbol, Side, Type, Price, Size},
       .run = placeOrder,
       .help = "Example: place_order BTC-USD buy limit 50000 0.1"},
      {.name = "cancel_order",
       .oneShot = true,
       .args = {OrderId},
       .run = cancelOrder,
       .help = "Example: cancel_order 12345"},
      {.name = "get_orderbook",
       .oneShot = true,
       .args = {Symbol},
       .run = getOrderBook,
       .shellUsageName = "subscribe",
       .help = "Example: get_orderbook BTC-USD"},
      {.name = "get_positions", .oneShot = true, .run = getPositions, .help = "Show all open positions"},
      {.name = "get_orders", .oneShot = true, .run = getOrders, .help = "Show all open orders"},
      {.name = "subscribe", .args = {Symbol}, .run = subscribe, .help = "Subscribe to orderbook updates"},
      {.name = "auth",
       .args = {ApiKey, ApiSecret},
       .run = authenticate,
       .shellFailure = "Auth failed: ",
       .help = "Authenticate with credentials (WebSocket only)"},
      {.name = "switch",
       .args = {Protocol},
       .run = switchProtocol,
       .shellFailure = "Switch failed: ",
       .help = "Switch active protocol"},
      {.name = "ping",
       .oneShot = true,
       .run = ping,
       .shellFailure = "Ping failed: ",
       .help = "Test connectivity (gRPC only)"},
      {.name = "info",
       .oneShot = true,
       .run = info,
       .shellFailure = "GetNodeInfo failed: ",
       .help = "Show node info (gRPC only)"},
      {.name = "protocol", .run = protocol, .help = "Show current protocol"},
      {.name = "help", .run = help, .help = "Show this help message"},
      {.name = "quit", .run = quit, .help = "Exit the client", .helpName = "quit / exit"},
      {.name = "exit", .run = quit},
  };
  return commands;
}

std::string helpText() {
  std::string text = "\nQV DEX Trading Client Commands:\n";
  for (const Command& command : commandTable()) {
    // Skips exit, which the "quit / exit" entry covers.
    if (command.help.empty()) continue;
    text += "\n  ";
    // An entry is two indented lines after a blank one, for example "  cancel_order <order_id>"
    // and below it "    Example: cancel_order 12345".
    text += form(command.helpName.empty() ? command.name : command.helpName, command.args);
    text += "\n    ";
    text += command.help;
    text += '\n';
  }
  return text;
}

const Command* findCommand(std::span<const Command> commands, std::string_view word, FrontEnd front) {
  for (const Command& command : commands) {
    // A command that front does not offer looks the same as an unknown one: subscribe is found for
    // the shell, but gives null for the one-shot. The comparison is exact, so a caller that wants
    // to ignore case must lower the word first.
    if (command.name == word && command.offeredBy(front)) return &command;
  }
  return nullptr;
}

Outcome runCall(const Command& command, const Call& call) {
  // Words beyond those needed are ignored.
  if (call.words.size() < 1 + command.args.size()) return Outcome::refused(command.usage(call.front));
  return command.run(call);
}

}  // namespace client::cli
