/*
 * Turns enumeration values into their wire names for text output.
 */
#include "node/engine/types.h"

namespace node::engine {

namespace {

template <class Enum, size_t N>
const char* nameOf(const char* const (&names)[N], Enum value) {
  // The check comes before the index: an order type of 6 gives "UNKNOWN" instead of a read past
  // the six names.
  return known(value) ? names[static_cast<size_t>(value)] : "UNKNOWN";
}

}  // namespace

const char* sideName(Side side) {
  return nameOf(kSideNames, side);
}

const char* orderTypeName(OrderType type) {
  return nameOf(kOrderTypeNames, type);
}

const char* orderStatusName(OrderStatus status) {
  return nameOf(kOrderStatusNames, status);
}

const char* timeInForceName(TimeInForce tif) {
  return nameOf(kTimeInForceNames, tif);
}

}  // namespace node::engine
