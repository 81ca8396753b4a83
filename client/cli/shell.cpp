#include "client/cli/shell.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/unicode.h"
#include "client/cli/line_reader.h"
#include "client/cli/node_commands.h"
#include "client/cli/numbers.h"
#include "client/cli/terminal_reader.h"
#include "client/ws/ws_client.h"
#include "json/json.h"

namespace cli {

const char* const kHelpText =
    "\nQV DEX Trading Client Commands:\n\n  place_order <symbol> <side> <type> <price> <size>\n    Example: "
    "place_order BTC-USD buy limit 50000 0.1\n\n  cancel_order <order_id>\n    Example: cancel_order 12345\n\n  "
    "get_orderbook <symbol>\n    Example: get_orderbook BTC-USD\n\n  get_positions\n    Show all open positions\n\n  "
    "get_orders\n    Show all open orders\n\n  subscribe <symbol>\n    Subscribe to orderbook updates\n\n  auth "
    "<api_key> <api_secret>\n    Authenticate with credentials (WebSocket only)\n\n  switch <ws|grpc>\n    Switch "
    "active protocol\n\n  ping\n    Test connectivity (gRPC only)\n\n  info\n    Show node info (gRPC only)\n\n  "
    "protocol\n    Show current protocol\n\n  help\n    Show this help message\n\n  quit / exit\n    Exit the "
    "client\n";

namespace {

using Words = std::vector<std::string>;

void say(const std::string& line) {
  base::writeOut(line + "\n");
}

std::string activeProtocol(const core::ClientManager& manager) {
  auto client = manager.Active();
  return client ? client->Protocol() : std::string();
}

// The active client, or a printed failure when there is none.
std::shared_ptr<core::Client> activeOrSay(core::ClientManager& manager) {
  auto client = manager.Active();
  if (!client) say("Failed: no active client");
  return client;
}

void switchProtocol(core::ClientManager& manager, const Words& words) {
  if (words.size() < 2) return say("Usage: switch <ws|grpc>");
  const std::string proto = base::toLowerUnicode(words[1]);
  if (auto status = manager.SwitchProtocol(proto); !status) return say("Switch failed: " + status.error().message);
  say("Switched to " + proto);
}

void authenticate(core::ClientManager& manager, const Words& words) {
  if (words.size() < 3) return say("Usage: auth <api_key> <api_secret>");
  auto ws = wsclient::WsClientOf(manager);
  if (!ws) return say("Auth requires WebSocket connection");
  if (auto status = ws->Auth(words[1], words[2]); !status) return say("Auth failed: " + status.error().message);
  say("Authenticated successfully");
}

void placeOrder(core::ClientManager& manager, const Words& words) {
  if (words.size() < 6) return say("Usage: place_order <symbol> <side> <type> <price> <size>");
  const auto price = parseNumber(words[4]);
  const auto size = parseNumber(words[5]);
  if (!price || !size) return say("Invalid price or size");
  auto client = activeOrSay(manager);
  if (!client) return;
  auto response = client->PlaceOrder(core::CallContext{}, core::Order{words[1], words[2], words[3], *price, *size});
  if (!response) return say("Failed: " + response.error().message);
  json::printMessage(core::toJson(*response));
}

void cancelOrder(core::ClientManager& manager, const Words& words) {
  if (words.size() < 2) return say("Usage: cancel_order <order_id>");
  const auto id = parseOrderId(words[1]);
  if (!id) return say("Invalid order ID");
  auto client = activeOrSay(manager);
  if (!client) return;
  if (auto status = client->CancelOrder(core::CallContext{}, *id); !status) {
    return say("Failed: " + status.error().message);
  }
  say("Order cancelled");
}

void getOrders(core::ClientManager& manager) {
  auto client = activeOrSay(manager);
  if (!client) return;
  auto orders = client->GetOrders(core::CallContext{});
  if (!orders) return say("Failed: " + orders.error().message);
  json::printMessage(core::toJson(*orders));
}

void getPositions(core::ClientManager& manager) {
  auto client = activeOrSay(manager);
  if (!client) return;
  auto positions = client->GetPositions(core::CallContext{});
  if (!positions) return say("Failed: " + positions.error().message);
  json::printMessage(core::toJson(*positions));
}

// get_orderbook is the same as subscribe here: nothing waits for the book.
void subscribe(core::ClientManager& manager, const Words& words) {
  if (words.size() < 2) return say("Usage: subscribe <symbol>");
  auto client = activeOrSay(manager);
  if (!client) return;
  if (auto status = client->Subscribe(core::CallContext{}, words[1]); !status) {
    return say("Failed: " + status.error().message);
  }
  say("Subscribed to " + words[1]);
}

// Runs one command line; false when the shell is to end.
bool runLine(core::ClientManager& manager, const Words& words) {
  const std::string command = base::toLowerUnicode(words[0]);
  if (command == "quit" || command == "exit") {
    say("Goodbye");
    return false;
  }
  if (command == "help") {
    base::writeOut(std::string(kHelpText) + "\n");
  } else if (command == "protocol") {
    say("Active protocol: " + activeProtocol(manager));
  } else if (command == "switch") {
    switchProtocol(manager, words);
  } else if (command == "auth") {
    authenticate(manager, words);
  } else if (command == "place_order") {
    placeOrder(manager, words);
  } else if (command == "cancel_order") {
    cancelOrder(manager, words);
  } else if (command == "get_orders") {
    getOrders(manager);
  } else if (command == "get_positions") {
    getPositions(manager);
  } else if (command == "subscribe" || command == "get_orderbook") {
    subscribe(manager, words);
  } else if (command == "ping") {
    shellPing(manager);
  } else if (command == "info") {
    shellInfo(manager);
  } else {
    say("Unknown command: " + command + ". Type 'help' for commands.");
  }
  return true;
}

// Standard input as lines, each read after its prompt is shown.
class Input {
 public:
  Input() {
    if (::isatty(0) != 1) return;
    terminal_ = std::make_unique<TerminalReader>("vo-roziro");
    if (!terminal_->ok()) terminal_.reset();
  }

  std::optional<std::string> next(const std::string& prompt) {
    if (terminal_) return terminal_->next(prompt);
    base::writeOut(prompt);
    return pipe_.next();
  }

 private:
  LineReader pipe_{0};
  std::unique_ptr<TerminalReader> terminal_;
};

}  // namespace

void runInteractive(core::ClientManager& manager) {
  Input input;
  say("QV DEX Trading Client [" + activeProtocol(manager) + "] - Type 'help' for commands");
  std::string prompt = "> ";
  while (auto line = input.next(prompt)) {
    if (base::trimUnicodeSpace(*line).empty()) {
      prompt = "> ";
      continue;
    }
    if (!runLine(manager, base::splitUnicodeFields(*line))) return;
    prompt = "[" + activeProtocol(manager) + "]> ";
  }
}

}  // namespace cli
