#include "node/engine/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace node::engine {
namespace {

// Numbers at every change of digit count (each power of ten, one below and
// one above it) and both ends of the fast range.
TEST(Message, NumbersInDecimal) {
  std::vector<uint64_t> numbers = {0, 1, 7, 1234567, 12345678, UINT64_MAX, UINT64_MAX - 1};
  for (uint64_t power = 1;; power *= 10) {
    numbers.insert(numbers.end(), {power - 1, power, power + 1, 2 * power - 1});
    if (power > UINT64_MAX / 10) break;
  }
  for (uint64_t n : numbers) {
    Message m("order ");
    m.appendNumber(n).append(" cancelled");
    EXPECT_EQ(m, "order " + std::to_string(n) + " cancelled");
  }
}

// Text past the inline room moves to the heap whole, also when appended
// piece by piece and when copied or moved.
TEST(Message, LongTextWhole) {
  std::string expected;
  Message m;
  for (int i = 0; i < 30; ++i) {
    std::string piece = "piece" + std::to_string(i) + " ";
    expected += piece;
    m.append(piece);
    Message copy = m;
    EXPECT_EQ(copy, expected);
  }
  Message moved = std::move(m);
  EXPECT_EQ(moved, expected);
  EXPECT_EQ(Message(std::string(expected)), expected);
  Message shortOne("ok");
  shortOne = moved;
  EXPECT_EQ(shortOne, expected);
  shortOne = Message("ok");
  EXPECT_EQ(shortOne, "ok");
}

}  // namespace
}  // namespace node::engine
