#include "client/cli/book_push_lines.h"

#include <unistd.h>

#include "base/output.h"
#include "client/ws/ws_client.h"

namespace cli {
namespace {

// The symbol is the node's: no byte of it may steer the terminal.
std::string withoutControls(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> bookPushLine(const json::Envelope& message) {
  if (!message.requestId.empty() || !message.data) return std::nullopt;
  const json::Object& data = *message.data;
  const auto member = [&data](const char* key) -> const json::Value* {
    const auto it = data.find(key);
    return it == data.end() ? nullptr : &it->second;
  };
  const json::Value* symbol = member("symbol");
  const json::Value* bids = member("bids");
  const json::Value* asks = member("asks");
  if (!symbol || !symbol->isString() || !bids || !bids->isArray() || !asks || !asks->isArray()) return std::nullopt;
  return "OrderBook [" + withoutControls(*symbol->asString()) + "]: bids=" + std::to_string(bids->asArray()->size()) +
         " asks=" + std::to_string(asks->asArray()->size()) + "\n";
}

void showBookPushesOnTerminal(core::ClientManager& manager) {
  if (::isatty(STDOUT_FILENO) != 1) return;
  auto ws = wsclient::WsClientOf(manager);
  if (!ws) return;
  ws->SetInboundTap([](const wsclient::WsMessage& message) {
    const auto line = bookPushLine(message);
    if (line) base::writeOut(*line);
    return line.has_value();
  });
}

}  // namespace cli
