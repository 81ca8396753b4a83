#include "client/cli/oneshot.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "base/output.h"
#include "client/cli/node_commands.h"
#include "client/cli/numbers.h"
#include "client/ws/response_queue.h"
#include "client/ws/ws_client.h"
#include "json/envelope.h"
#include "json/json.h"

namespace cli {
namespace {

constexpr auto kOrderBookWait = std::chrono::seconds(5);
constexpr std::string_view kRejected = "REJECTED";

// Command-line refusals go to standard output, operation failures to
// standard error; both end the process at once.
[[noreturn]] void refuse(const std::string& line) {
  base::writeOut(line + "\n");
  base::exitNow(1);
}

[[noreturn]] void fail(const base::Error& error) {
  base::writeErr("Error: " + error.message + "\n");
  base::exitNow(1);
}

void printResult(const json::Value& value) {
  if (auto status = json::printMessage(value); !status) fail(status.error());
}

std::shared_ptr<core::Client> activeClient(core::ClientManager& manager) {
  auto client = manager.Active();
  // Start-up always leaves an active client; without one every operation fails.
  if (!client) fail(base::makeError("no active client"));
  return client;
}

void placeOrder(core::ClientManager& manager, const std::vector<std::string>& args) {
  if (args.size() < 6) refuse("Usage: vo-roziro place_order <symbol> <side> <type> <price> <size>");
  const std::optional<double> price = parseNumber(args[4]);
  const std::optional<double> size = parseNumber(args[5]);
  if (!price || !size) refuse("Invalid price or size");
  const core::Order order{args[1], args[2], args[3], *price, *size};
  auto response = activeClient(manager)->PlaceOrder(core::CallContext{}, order);
  if (!response) fail(response.error());
  printResult(core::toJson(*response));
  // A node's refusal (gRPC status REJECTED) is shown, and it is a failure.
  if (response->status == kRejected) base::exitNow(1);
}

void cancelOrder(core::ClientManager& manager, const std::vector<std::string>& args) {
  if (args.size() < 2) refuse("Usage: vo-roziro cancel_order <order_id>");
  const std::optional<uint64_t> id = parseOrderId(args[1]);
  if (!id) refuse("Invalid order ID");
  if (auto status = activeClient(manager)->CancelOrder(core::CallContext{}, *id); !status) fail(status.error());
  base::writeOut("{\"status\":\"cancelled\"}\n");
}

void getOrders(core::ClientManager& manager) {
  auto orders = activeClient(manager)->GetOrders(core::CallContext{});
  if (!orders) fail(orders.error());
  printResult(core::toJson(*orders));
}

void getPositions(core::ClientManager& manager) {
  auto positions = activeClient(manager)->GetPositions(core::CallContext{});
  if (!positions) fail(positions.error());
  printResult(core::toJson(*positions));
}

void getOrderBook(core::ClientManager& manager, const std::vector<std::string>& args) {
  if (args.size() < 2) refuse("Usage: vo-roziro get_orderbook <symbol>");
  if (auto status = activeClient(manager)->Subscribe(core::CallContext{}, args[1]); !status) fail(status.error());
  auto ws = wsclient::WsClientOf(manager);
  if (!ws) return;
  auto active = manager.Active();
  if (!active || active->Protocol() != core::kProtocolWs) return;

  // The first envelope in the queue, whatever it is; a closed, empty queue
  // yields an empty one at once.
  json::Envelope envelope;
  switch (ws->Responses().popUntil(std::chrono::steady_clock::now() + kOrderBookWait, envelope)) {
    case wsclient::ResponseQueue::Pop::Message:
      printResult(envelope.toJson());
      return;
    case wsclient::ResponseQueue::Pop::Closed:
      printResult(json::Envelope{}.toJson());
      return;
    case wsclient::ResponseQueue::Pop::Timeout:
      base::writeOut("Timeout waiting for orderbook\n");
      return;
  }
}

}  // namespace

void runCommand(core::ClientManager& manager, const std::vector<std::string>& args) {
  if (args.empty()) {
    base::writeOut("No command specified. Use -h for help.\n");
    return;
  }
  const std::string& command = args[0];
  if (command == "place_order") {
    placeOrder(manager, args);
  } else if (command == "cancel_order") {
    cancelOrder(manager, args);
  } else if (command == "get_orders") {
    getOrders(manager);
  } else if (command == "get_positions") {
    getPositions(manager);
  } else if (command == "get_orderbook") {
    getOrderBook(manager, args);
  } else if (command == "ping") {
    oneShotPing(manager);
  } else if (command == "info") {
    oneShotInfo(manager);
  } else {
    refuse("Unknown command: " + command);
  }
}

}  // namespace cli
