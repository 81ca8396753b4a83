#include "node/engine/types.h"

namespace engine {

namespace {

template <size_t N>
const char* nameOf(const char* const (&names)[N], int number) {
  if (number >= 0 && static_cast<size_t>(number) < N) return names[number];
  return "UNKNOWN";
}

}  // namespace

const char* sideName(Side side) {
  static const char* const names[] = {"BUY", "SELL"};
  return nameOf(names, static_cast<int>(side));
}

const char* orderTypeName(OrderType type) {
  static const char* const names[] = {"LIMIT", "MARKET", "STOP", "STOP_LIMIT", "ICEBERG", "PEG"};
  return nameOf(names, static_cast<int>(type));
}

const char* orderStatusName(OrderStatus status) {
  static const char* const names[] = {"OPEN", "PARTIAL", "FILLED", "CANCELLED", "REJECTED"};
  return nameOf(names, static_cast<int>(status));
}

const char* timeInForceName(TimeInForce tif) {
  static const char* const names[] = {"GTC", "IOC", "FOK", "DAY"};
  return nameOf(names, static_cast<int>(tif));
}

}  // namespace engine
