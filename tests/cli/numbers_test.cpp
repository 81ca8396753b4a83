/*
 * Checks the two readers of typed numbers, parseNumber for floating-point values and parseOrderId
 * for unsigned 64-bit ids, each returning an empty optional for text it refuses. Fixed tables
 * cover the accepted and refused spellings, and random decimals are compared with strtod. The two
 * grammars differ on purpose in the tables: "1_000", "+7" and "1e3" are prices or sizes but no
 * order ids.
 */
#include "client/cli/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

struct Accepted {
  std::string text;
  double value;
};

// Underscores may stand between decimal digits, also in the exponent: "1e1_0" is 1e10. Hexadecimal
// needs a p exponent, which is a power of two: "0X1.8P1" is 1.5 * 2 = 3, and "-0xAbp+0" is -(10 *
// 16 + 11) = -171.
TEST(ParseNumber, AcceptsEveryWrittenForm) {
  const Accepted cases[] = {
      {"0", 0},
      {"50000", 50000},
      {"0.1", 0.1},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-3", 0.0025},
      {"1_000", 1000},
      {"1_0.0_1", 10.01},
      {"1e1_0", 1e10},
      {".5", 0.5},
      {"5.", 5},
      {"-.5e1", -5},
      {"+7", 7},
      {"-12.25", -12.25},
      {"0x1p-2", 0.25},
      {"0X1.8P1", 3},
      {"0x.8p1", 1},
      {"0x1.p0", 1},
      {"-0xAbp+0", -171},
      {"1e-400", 0},  // underflow gives the nearest double
      {"4e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"0.30000000000000004", 0.30000000000000004},
  };
  for (const auto& c : cases) {
    const auto parsed = client::cli::parseNumber(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    // Compared without a tolerance, as the reading must be the nearest double: 0.30000000000000004
    // is not the same double as 0.3.
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
}

// Plain decimals of every length around the short ones' limit read exactly
// as the correctly rounded reading of the whole text does.
TEST(ParseNumber, PlainDecimalsAreCorrectlyRounded) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 random(5);
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    // One to 18 digits lie on both sides of 2^53, a 16-digit number up to which a double holds
    // every integer exactly.
    const int digits = 1 + static_cast<int>(random() % 18);
    // With 3 digits the point is 0 to 4: 0 gives ".123", 1 gives "1.23", 3 gives "123." through
    // the line after the loop, and 4 gives "123".
    const int point = static_cast<int>(random() % (digits + 2));  // past the digits: none
    for (int k = 0; k < digits; ++k) {
      if (k == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    if (point == digits) text += '.';
    const auto parsed = client::cli::parseNumber(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    // Comparing the bits shows a difference in the last place and also in the sign of zero, which
    // == on doubles would hide.
    ASSERT_EQ(std::bit_cast<uint64_t>(*parsed), std::bit_cast<uint64_t>(expected)) << text;
  }
}

TEST(ParseNumber, NegativeZeroKeepsItsSign) {
  const auto parsed = client::cli::parseNumber("-0");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, 0);
  // The comparison above holds for 0 and -0 alike, so only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(*parsed));
}

TEST(ParseNumber, AcceptsInfinityAndNanInAnyCase) {
  for (const char* text : {"inf", "Inf", "+Inf", "INFINITY", "infinity", "+infinity", "iNfInItY"}) {
    const auto parsed = client::cli::parseNumber(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(std::isinf(*parsed) && *parsed > 0) << text;
  }
  for (const char* text : {"-inf", "-Infinity"}) {
    const auto parsed = client::cli::parseNumber(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(std::isinf(*parsed) && *parsed < 0) << text;
  }
  for (const char* text : {"nan", "NaN", "NAN", "nAn"}) {
    const auto parsed = client::cli::parseNumber(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // NaN equals nothing, not even itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*parsed)) << text;
  }
}

// Overflow is refused although underflow is accepted: "1e400" fails where "1e-400" reads as 0.
// "1e308_0" has a well-placed underscore but means exponent 3080, so it overflows. Hexadecimal
// takes no underscores, nan takes no sign, and surrounding white space is not trimmed.
TEST(ParseNumber, RefusesEverythingElse) {
  const char* cases[] = {
      "",        " 1",   "1 ",     "abc",   "1__0",    "_1",    "1_",     "1_.5",    "1._5",   "1_e3",
      "1e_3",    ".",    "+",      "-",     "+.",      "e3",    "1e",     "1e+",     "1.2.3",  "1,5",
      "0x1",     "0x",   "0xp1",   "0x.p1", "0x1p",    "0x1.8", "0x_1p1", "0x1_0p0", "0x1pA",  "0xg1p0",
      "+nan",    "-nan", "nan(1)", "infin", "infinit", "++1",   "+-1",    "1e400",   "-1e400", "0x1p2000",
      "1e308_0", "\t1",  "1\n",    "１",    "0b101",   "1f",    "inf ",   "in",      "1e3.5",  "--1",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(client::cli::parseNumber(text).has_value()) << '"' << text << '"';
  }
}

// The limit is on the value, not on the length: the last row has 24 digits but is still 2^64 - 1
// once its leading zeros are passed over.
TEST(ParseOrderId, AcceptsDigitsUpToTheLargestUnsigned64BitValue) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"12345", 12345},
      {"18446744073709551615", 18446744073709551615ull},
      {"000018446744073709551615", 18446744073709551615ull},
  };
  for (const auto& [text, value] : cases) {
    const auto parsed = client::cli::parseOrderId(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
}

// 18446744073709551616 is 2^64, one past the largest id, and has as many digits as the largest.
// Counting digits therefore cannot replace an overflow check, and wrapping would turn it into
// order 0.
TEST(ParseOrderId, RefusesAnythingButPlainDigits) {
  for (const char* text : {"", "-1", "+5", "1_000", " 1", "1 ", "abc", "1e3", "0x10", "1.0", "18446744073709551616",
                           "99999999999999999999"}) {
    EXPECT_FALSE(client::cli::parseOrderId(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
