#include "client/cli/shell.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/unicode.h"
#include "client/cli/line_reader.h"
#include "client/cli/market_symbols.h"
#include "client/cli/node_commands.h"
#include "client/cli/numbers.h"
#include "client/cli/shell_output.h"
#include "client/cli/terminal_reader.h"
#include "client/ws/ws_client.h"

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

std::string activeProtocol(const core::ClientManager& manager) {
  auto client = manager.Active();
  return client ? client->Protocol() : std::string();
}

// One command line's run: the manager and where its output is held.
struct Command {
  core::ClientManager& manager;
  ShellOutput& out;

  // The active client, or a printed failure when there is none.
  std::shared_ptr<core::Client> active() {
    auto client = manager.Active();
    if (!client) out.line("Failed: no active client");
    return client;
  }

  void switchProtocol(const Words& words) {
    if (words.size() < 2) return out.line("Usage: switch <ws|grpc>");
    const std::string proto = base::toLowerUnicode(words[1]);
    if (auto status = manager.SwitchProtocol(proto); !status) {
      return out.line("Switch failed: " + status.error().message);
    }
    out.line("Switched to " + proto);
  }

  void authenticate(const Words& words) {
    if (words.size() < 3) return out.line("Usage: auth <api_key> <api_secret>");
    auto ws = wsclient::WsClientOf(manager);
    if (!ws) return out.line("Auth requires WebSocket connection");
    if (auto status = ws->Auth(words[1], words[2]); !status) {
      return out.line("Auth failed: " + status.error().message);
    }
    out.line("Authenticated successfully");
  }

  void placeOrder(const Words& words) {
    if (words.size() < 6) return out.line("Usage: place_order <symbol> <side> <type> <price> <size>");
    const auto price = parseNumber(words[4]);
    const auto size = parseNumber(words[5]);
    if (!price || !size) return out.line("Invalid price or size");
    auto client = active();
    if (!client) return;
    auto response = client->PlaceOrder(core::CallContext{}, core::Order{words[1], words[2], words[3], *price, *size});
    if (!response) return out.line("Failed: " + response.error().message);
    out.message(core::toJson(*response));
  }

  void cancelOrder(const Words& words) {
    if (words.size() < 2) return out.line("Usage: cancel_order <order_id>");
    const auto id = parseOrderId(words[1]);
    if (!id) return out.line("Invalid order ID");
    auto client = active();
    if (!client) return;
    if (auto status = client->CancelOrder(core::CallContext{}, *id); !status) {
      return out.line("Failed: " + status.error().message);
    }
    out.line("Order cancelled");
  }

  void getOrders() {
    auto client = active();
    if (!client) return;
    auto orders = client->GetOrders(core::CallContext{});
    if (!orders) return out.line("Failed: " + orders.error().message);
    out.message(core::toJson(*orders));
  }

  void getPositions() {
    auto client = active();
    if (!client) return;
    auto positions = client->GetPositions(core::CallContext{});
    if (!positions) return out.line("Failed: " + positions.error().message);
    out.message(core::toJson(*positions));
  }

  // get_orderbook is the same as subscribe here: nothing waits for the book.
  void subscribe(const Words& words) {
    if (words.size() < 2) return out.line("Usage: subscribe <symbol>");
    auto client = active();
    if (!client) return;
    if (auto status = client->Subscribe(core::CallContext{}, words[1]); !status) {
      return out.line("Failed: " + status.error().message);
    }
    out.line("Subscribed to " + words[1]);
  }

  // Runs one command line; false when the shell is to end.
  bool run(const Words& words) {
    const std::string command = base::toLowerUnicode(words[0]);
    if (command == "quit" || command == "exit") {
      out.line("Goodbye");
      return false;
    }
    if (command == "help") {
      out.line(kHelpText);
    } else if (command == "protocol") {
      out.line("Active protocol: " + activeProtocol(manager));
    } else if (command == "switch") {
      switchProtocol(words);
    } else if (command == "auth") {
      authenticate(words);
    } else if (command == "place_order") {
      placeOrder(words);
    } else if (command == "cancel_order") {
      cancelOrder(words);
    } else if (command == "get_orders") {
      getOrders();
    } else if (command == "get_positions") {
      getPositions();
    } else if (command == "subscribe" || command == "get_orderbook") {
      subscribe(words);
    } else if (command == "ping") {
      shellPing(manager, out);
    } else if (command == "info") {
      shellInfo(manager, out);
    } else {
      out.line("Unknown command: " + command + ". Type 'help' for commands.");
    }
    return true;
  }
};

// Standard input as lines, each read after its prompt is shown; what the
// last command printed leaves together with the prompt.
class Input {
 public:
  Input(ShellOutput& out, core::ClientManager& manager) : out_(out) {
    if (::isatty(0) != 1) return;
    terminal_ = std::make_unique<TerminalReader>("vo-roziro", lazyMarketSymbols(manager));
    if (!terminal_->ok()) terminal_.reset();
  }

  std::optional<std::string> next(const std::string& prompt) {
    if (terminal_) {
      out_.flush();
      return terminal_->next(prompt);
    }
    out_.flush(prompt);
    return pipe_.next();
  }

  bool tooLong() const { return !terminal_ && pipe_.tooLong(); }

 private:
  ShellOutput& out_;
  LineReader pipe_{0};
  std::unique_ptr<TerminalReader> terminal_;
};

}  // namespace

void runInteractive(core::ClientManager& manager) {
  ShellOutput out;
  Input input(out, manager);
  out.line("QV DEX Trading Client [" + activeProtocol(manager) + "] - Type 'help' for commands");
  std::string prompt = "> ";
  Command command{manager, out};
  while (auto line = input.next(prompt)) {
    if (base::trimUnicodeSpace(*line).empty()) {
      prompt = "> ";
      continue;
    }
    if (!command.run(base::splitUnicodeFields(*line))) break;
    prompt = "[" + activeProtocol(manager) + "]> ";
  }
  out.flush();
  // A script cut short must not look like one that ran to its end.
  if (input.tooLong()) {
    base::writeErr("Error: input line too long (over 65535 bytes); the rest of the input was not read\n");
    base::exitNow(1);
  }
}

}  // namespace cli
