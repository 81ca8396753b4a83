#include "base/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cuchar>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Unicode, LowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET_ORDERS", "get_orders"},
      {"Ping", "ping"},
      {"ÉCOLE", "école"},
      {"ΣΑΣ", "σασ"},
      {"İ", "i"},
      {"MARKET", "market"},
      {"", ""},
      {"\xff"
       "A",
       "\xff"
       "a"},
      {"ǅ", "ǆ"},
      {"PLACE_ÖRDER", "place_örder"},
      {"AB\xffXY", "ab\xffxy"},
      {"Get_ΣΑΣ_Z", "get_σασ_z"},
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
  EXPECT_EQ(base::splitUnicodeFields("  a\xE2\x80\x83"
                                     "b\tc  "),
            (V{"a", "b", "c"}));
  EXPECT_EQ(base::splitUnicodeFields(""), V{});
  EXPECT_EQ(base::splitUnicodeFields("x\xC2"), (V{"x\xC2"}));  // a cut sequence is not space
}

// Lines of Unicode spaces and words that are not ASCII, as the shell gets
// them: the words are cut at every white space code point and nowhere else.
TEST(Unicode, SplitsAtEveryWhiteSpaceCodePointOnly) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"place_order BTC-USD buy limit 50000 0.1", {"place_order", "BTC-USD", "buy", "limit", "50000", "0.1"}},
      {"\v\f\r\n ping \t", {"ping"}},
      {"a\u0085b\u00A0c\u1680d", {"a", "b", "c", "d"}},
      {"a\u2000b\u200Ac\u2028d\u2029e", {"a", "b", "c", "d", "e"}},
      {"a\u202Fb\u205Fc\u3000d", {"a", "b", "c", "d"}},
      {"\u3000注文\u3000買い ", {"注文", "買い"}},
      {"Ωmega ÉCOLE ", {"Ωmega", "ÉCOLE"}},
      {"zero\u200Bwidth", {"zero\u200Bwidth"}},                  // U+200B is no white space
      {"a\u0084z", {"a\u0084z"}},                                // U+0084 neither
      {"a\xC0\xA0z \x85 \xA0", {"a\xC0\xA0z", "\x85", "\xA0"}},  // overlong, lone continuation bytes
      {"a\xE2\x80 z", {"a\xE2\x80", "z"}},                       // a cut sequence before an ASCII space
      {"\xED\xA0\x80 x", {"\xED\xA0\x80", "x"}},                 // a surrogate is not UTF-8
      {" \t\u00A0\u3000", {}},
  };
  for (const auto& [line, words] : cases) {
    EXPECT_EQ(base::splitUnicodeFields(line), words) << line;
    EXPECT_EQ(base::trimUnicodeSpace(line).empty(), words.empty()) << line;
  }
}

// The code point at text[i] and its length as the C library's UTF-8
// decoder reads it; an invalid or cut sequence is one byte that is no
// white space.
char32_t libraryDecode(std::string_view text, size_t i, size_t& len) {
  std::mbstate_t state{};
  char32_t c = 0;
  const size_t n = std::mbrtoc32(&c, text.data() + i, text.size() - i, &state);
  if (n == 0) {
    len = 1;
    return 0;
  }
  if (n > 4) {
    len = 1;
    return 0xFFFFFFFF;
  }
  len = n;
  return c;
}

std::vector<std::string> referenceSplit(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    const bool space = base::isUnicodeSpace(libraryDecode(text, i, len));
    if (space && !word.empty()) words.push_back(std::exchange(word, {}));
    if (!space) word.append(text.substr(i, len));
    i += len;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string_view referenceTrim(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    const bool space = base::isUnicodeSpace(libraryDecode(text, i, len));
    if (!space) begin = std::min(begin, i), end = i + len;
    i += len;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Random lines of ASCII, white space of every length, non-ASCII words and
// broken sequences against a split that decodes every code point.
TEST(Unicode, SplitAndTrimAgreeWithFullDecoding) {
  const char* locale = std::setlocale(LC_CTYPE, "C.UTF-8");
  ASSERT_NE(locale, nullptr);
  const char* pieces[] = {" ",
                          "\t",
                          "\n",
                          "\v",
                          "\f",
                          "\r",
                          "a",
                          "Z",
                          "0",
                          "-",
                          "\x7F",
                          "\x01",
                          "\u0085",
                          "\u00A0",
                          "\u0084",
                          "\u1680",
                          "\u2003",
                          "\u200B",
                          "\u2028",
                          "\u3000",
                          "é",
                          "注",
                          "😀",
                          "\xC2",
                          "\xE2\x80",
                          "\x80",
                          "\xFF",
                          "\xC0\xA0",
                          "\xED\xA0\x80",
                          "\xF4\x90\x80\x80"};
  std::mt19937 random(17);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const int count = static_cast<int>(random() % 12);
    for (int k = 0; k < count; ++k) line += pieces[random() % std::size(pieces)];
    ASSERT_EQ(base::splitUnicodeFields(line), referenceSplit(line)) << line;
    ASSERT_EQ(base::trimUnicodeSpace(line), referenceTrim(line)) << line;
  }
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
