#include <string>
#include <string_view>

#include "base/unicode.h"
#include "client/grpc/grpc_client.h"
#include "client/grpc/render.h"

namespace client::rpc {

// A misspelt word must never become a trade on the other side, so only the
// listed words are taken.
base::Result<doded::OrderType> parseOrderType(std::string_view word) {
  const std::string lower = base::toLowerUnicode(word);
  if (lower == "limit") return doded::LIMIT;
  if (lower == "market") return doded::MARKET;
  if (lower == "stop") return doded::STOP;
  if (lower == "stop_limit") return doded::STOP_LIMIT;
  return base::makeError("invalid order type " + quotedText(word) + " (use limit, market, stop or stop_limit)");
}

base::Result<doded::OrderSide> parseOrderSide(std::string_view word) {
  const std::string lower = base::toLowerUnicode(word);
  if (lower == "buy") return doded::BUY;
  if (lower == "sell") return doded::SELL;
  return base::makeError("invalid side " + quotedText(word) + " (use buy or sell)");
}

}  // namespace client::rpc
