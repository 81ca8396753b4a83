#include "bench/e2e/order_mix.h"

#include <array>
#include <charconv>

namespace bench {

MixOrder mixOrder(uint64_t index) {
  // Cycles of four orders around the mid of 50000: a bid and an ask that
  // rest at a few ticks' distance, then a buy that takes the ask and a sell
  // that takes the bid, the same size each. The book keeps a handful of
  // orders, so every order costs the engine about the same.
  uint64_t h = (index / 4 + 1) * 0x9E3779B97F4A7C15ull;  // splitmix64
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  h ^= h >> 31;
  static constexpr std::array<double, 3> kSizes{0.1, 0.2, 0.3};
  const double size = kSizes[(h >> 16) % kSizes.size()];
  const double bid = 50000.0 - static_cast<double>(1 + h % 5);
  const double ask = 50000.0 + static_cast<double>(1 + (h >> 8) % 5);
  switch (index % 4) {
    case 0:
      return {true, bid, size};
    case 1:
      return {false, ask, size};
    case 2:
      return {true, ask, size};
    default:
      return {false, bid, size};
  }
}

std::string shortest(double value) {
  std::array<char, 32> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::string shellLine(uint64_t index) {
  MixOrder order = mixOrder(index);
  std::string line = "place_order ";
  line += kMixSymbol;
  line += order.buy ? " buy limit " : " sell limit ";
  line += shortest(order.price);
  line += ' ';
  line += shortest(order.size);
  line += '\n';
  return line;
}

std::string wsPlaceOrder(uint64_t index, uint64_t requestNumber) {
  MixOrder order = mixOrder(index);
  std::string text = R"({"order":{"symbol":")";
  text += kMixSymbol;
  text += order.buy ? R"(","side":"buy")" : R"(","side":"sell")";
  text += R"(,"type":"limit","price":)";
  text += shortest(order.price);
  text += R"(,"size":)";
  text += shortest(order.size);
  text += R"(},"request_id":"req-)";
  text += std::to_string(requestNumber);
  text += R"(","type":"place_order"})";
  text += '\n';
  return text;
}

}  // namespace bench
