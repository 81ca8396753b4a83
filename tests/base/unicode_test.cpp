#include "base/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, LowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET_ORDERS", "get_orders"}, {"Ping", "ping"},   {"ÉCOLE", "école"},  {"ΣΑΣ", "σασ"},
      {"İ", "i"},                   {"MARKET", "market"}, {"", ""},          {"\xff" "A", "\xff" "a"},
      {"ǅ", "ǆ"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::toLowerUnicode(in), out) << in;
}

TEST(Unicode, AllTwentyFiveWhiteSpaceCodePoints) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  int count = 0;
  for (char32_t c = 0; c < 0x11000; ++c) count += base::isUnicodeSpace(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  for (char32_t c : spaces) EXPECT_TRUE(base::isUnicodeSpace(c)) << static_cast<uint32_t>(c);
  EXPECT_FALSE(base::isUnicodeSpace(0x200B));  // zero width space is not white space
}

TEST(Unicode, TrimAndSplit) {
  EXPECT_EQ(base::trimUnicodeSpace(" \t\xC2\x85 get_orders \xC2\xA0"), "get_orders");
  EXPECT_EQ(base::trimUnicodeSpace("\xE3\x80\x80"), "");
  using V = std::vector<std::string>;
  EXPECT_EQ(base::splitUnicodeFields("  a\xE2\x80\x83" "b\tc  "), (V{"a", "b", "c"}));
  EXPECT_EQ(base::splitUnicodeFields(""), V{});
  EXPECT_EQ(base::splitUnicodeFields("x\xC2"), (V{"x\xC2"}));  // a cut sequence is not space
}

}  // namespace
