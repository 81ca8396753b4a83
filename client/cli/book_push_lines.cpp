/*
 * Turns order-book pushes into one-line summaries and prints them as they arrive. The inbound tap
 * formats each message with bookPushLine, and whether that gave a line decides both the printing
 * and the tap's answer.
 */
#include "client/cli/book_push_lines.h"

#include <unistd.h>

#include "base/control_bytes.h"
#include "base/output.h"
#include "client/ws/ws_client.h"

namespace client::cli {

std::optional<std::string> bookPushLine(const json::Envelope& message) {
  if (!message.requestId.empty() || !message.data) return std::nullopt;
  const json::Object& data = *message.data;
  const auto member = [&data](const char* key) -> const json::Value* {
    const auto it = data.find(key);
    // Points into the message's own data, so it lives no longer than the message.
    return it == data.end() ? nullptr : &it->second;
  };
  const json::Value* symbol = member("symbol");
  const json::Value* bids = member("bids");
  const json::Value* asks = member("asks");
  if (!symbol || !symbol->isString() || !bids || !bids->isArray() || !asks || !asks->isArray()) return std::nullopt;
  return "OrderBook [" + base::shownText(*symbol->asString()) + "]: bids=" + std::to_string(bids->asArray()->size()) +
         " asks=" + std::to_string(asks->asArray()->size()) + "\n";
}

void showBookPushesOnTerminal(core::ClientManager& manager) {
  if (::isatty(STDOUT_FILENO) != 1) return;
  auto ws = ws::WsClientOf(manager);
  if (!ws) return;
  // Captures nothing, so the tap may outlive this call.
  ws->SetInboundTap([](const ws::WsMessage& message) {
    const auto line = bookPushLine(message);
    if (line) base::writeOut(*line);
    // True claims the message; false leaves it for the queue.
    return line.has_value();
  });
}

}  // namespace client::cli
