#include <string>
#include <string_view>

#include "base/unicode.h"
#include "client/grpc/grpc_client.h"

namespace grpcclient {

doded::OrderType parseOrderType(std::string_view word) {
  const std::string lower = base::toLowerUnicode(word);
  if (lower == "market") return doded::MARKET;
  if (lower == "stop") return doded::STOP;
  if (lower == "stop_limit") return doded::STOP_LIMIT;
  return doded::LIMIT;
}

doded::OrderSide parseOrderSide(std::string_view word) {
  return base::toLowerUnicode(word) == "sell" ? doded::SELL : doded::BUY;
}

}  // namespace grpcclient
