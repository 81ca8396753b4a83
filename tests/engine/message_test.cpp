#include "node/engine/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace node::engine {
namespace {

// Numbers at every change of digit count and both ends of the fast range.
TEST(Message, NumbersInDecimal) {
  for (uint64_t n : {uint64_t{0}, uint64_t{7}, uint64_t{10}, uint64_t{99}, uint64_t{100}, uint64_t{1000},
                     uint64_t{9999}, uint64_t{10000}, uint64_t{100001}, uint64_t{1234567}, uint64_t{12345678},
                     uint64_t{99999999}, uint64_t{100000000}, UINT64_MAX}) {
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
