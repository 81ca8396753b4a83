/*
 * Fixes the output of the JSON encoder in its compact, indented and appending forms. Tables
 * compare single values and nested documents with exact text, and refused values with their exact
 * message; the helpers compact and indented report an encode that fails unexpectedly. For doubles,
 * two seeded random tests add wider checks: one compares the text with plainShortest, a second way
 * to get the shortest digits, and the other parses the text back and compares bits.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json/json.h"

namespace {

using json::Array;
using json::Object;
using json::Record;
using json::Value;

// A failed encode is reported here and comes back as an empty string, so the caller's comparison
// goes on without reading a missing value.
std::string compact(const Value& v) {
  auto text = json::encodeCompact(v);
  EXPECT_TRUE(text.ok()) << text.error().message;
  return text.ok() ? *text : std::string();
}

std::string indented(const Value& v) {
  auto text = json::encodeIndented(v);
  EXPECT_TRUE(text.ok()) << text.error().message;
  return text.ok() ? *text : std::string();
}

// Doubles print their shortest digits, integers all of theirs: 18446744073709551615.0 rounds to
// 2^64, whose shortest digits 18446744073709552 are padded with zeros to 18446744073709552000,
// while the same uint64_t prints exactly. The json::Decimal rows show no exponent: 1e21 with one
// decimal is written in full where a plain double gives 1e+21.
TEST(Encode, Numbers) {
  struct Case {
    Value value;
    std::string want;
  } cases[] = {
      {50000.0, "50000"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},  // shortest digits, not the exact binary value
      {9.999999999999999e20, "999999999999999900000"},
      {18446744073709551615.0, "18446744073709552000"},
      {123.0, "123"},
      {-0.5, "-0.5"},
      {2.5e-6, "0.0000025"},
      {1.2345e-5, "0.000012345"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789.125, "123456789.125"},
      {0.000123, "0.000123"},
      {int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {int64_t{42}, "42"},
      {uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      // Fixed decimals, rounded to the nearest, whatever the shortest form.
      {json::Decimal{1.2345670, 3}, "1.235"},
      {json::Decimal{0.0, 3}, "0.000"},
      {json::Decimal{0.25, 3}, "0.250"},
      {json::Decimal{-1.5, 0}, "-2"},
      {json::Decimal{1e21, 1}, "1000000000000000000000.0"},
      {json::Decimal{1e22, 0}, "10000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.want);
}

TEST(Encode, NonFiniteNumbersAreRefused) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    const char* want;
  } cases[] = {
      {kNaN, "json: unsupported value: NaN"},
      {kInf, "json: unsupported value: +Inf"},
      {-kInf, "json: unsupported value: -Inf"},
      {json::Decimal{kNaN, 3}, "json: unsupported value: NaN"},
      {json::Decimal{-kInf, 3}, "json: unsupported value: -Inf"},
      {json::Decimal{1, -1}, "json: unsupported value: negative decimals"},
      {json::Decimal{1.7976931348623157e308, 400}, "json: unsupported value: too many decimals"},
  };
  for (const auto& c : cases) {
    // Buried in an object, an array and a record, the bad value shows that the error travels out
    // through each container, although a good member comes before it.
    const Value nested = Record{{"ok", 1}, {"list", Array{Value(Object{{"x", c.value}})}}};
    auto text = json::encodeCompact(nested);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, c.want);
    auto pretty = json::encodeIndented(nested);
    ASSERT_FALSE(pretty.ok());
    EXPECT_EQ(pretty.error().message, c.want);
  }
}

TEST(Encode, Strings) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated sequence: one per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80", R"("\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(Value(c.in)), c.want) << c.in;
}

TEST(Encode, KeysAreEscapedAndObjectKeysSorted) {
  const Object object{{"b", 1}, {"a", 2}, {"B", 3}, {"<", 4}, {"\xc3\xa9", 5}};
  // Keys sort by their raw bytes, before escaping: < is 0x3c and comes before B at 0x42, while its
  // escaped form starts with a backslash, 0x5c, and would land after B. é starts with 0xc3 and
  // goes last.
  EXPECT_EQ(compact(object), R"({"\u003c":4,"B":3,"a":2,"b":1,"é":5})");
  const Record record{{"z", 1}, {"a", 2}, {"m", 3}};
  EXPECT_EQ(compact(record), R"({"z":1,"a":2,"m":3})");
}

TEST(Encode, CompactAndIndentedForms) {
  const Value nested = Record{{"order_id", 42},
                              {"list", Array{1, "x"}},
                              {"empty", Object{}},
                              {"none", Array{}},
                              {"inner", Object{{"b", Array{Value(Record{})}}, {"a", nullptr}}},
                              {"flags", Array{true, false}}};
  EXPECT_EQ(compact(nested),
            R"({"order_id":42,"list":[1,"x"],"empty":{},"none":[],"inner":{"a":null,"b":[{}]},"flags":[true,false]})");
  // Two spaces per level, one space after the colon, and empty containers stay on one line. The
  // inner Object is sorted, so a precedes b, while the outer Record keeps its order.
  EXPECT_EQ(indented(nested), R"({
  "order_id": 42,
  "list": [
    1,
    "x"
  ],
  "empty": {},
  "none": [],
  "inner": {
    "a": null,
    "b": [
      {}
    ]
  },
  "flags": [
    true,
    false
  ]
})");
  struct Case {
    Value value;
    const char* want;
  } scalars[] = {{nullptr, "null"}, {true, "true"}, {"s", "\"s\""}, {Object{}, "{}"}, {Array{}, "[]"}};
  for (const auto& c : scalars) {
    EXPECT_EQ(compact(c.value), c.want);
    EXPECT_EQ(indented(c.value), c.want);
  }
}

TEST(Encode, AppendCompactAppends) {
  std::string out = "prefix ";
  ASSERT_TRUE(json::appendCompact(out, Object{{"type", "auth"}, {"n", 1.5}}).ok());
  EXPECT_EQ(out, R"(prefix {"n":1.5,"type":"auth"})");
  ASSERT_FALSE(json::appendCompact(out, Array{std::nan("")}).ok());
}

// The shortest digits in plain notation, from the library's shortest
// scientific form: what the encoder must write for 1e-6 <= |d| < 1e21.
std::string plainShortest(double d) {
  char scientific[40];
  const auto end = std::to_chars(scientific, scientific + sizeof scientific, d, std::chars_format::scientific).ptr;
  const std::string text(scientific, end);
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const int exponent = std::stoi(text.substr(e + 1));
  std::string out = d < 0 ? "-" : "";
  // 1.25e-3 has digits 125 and exponent -3, so two zeros follow the point: 0.00125.
  if (exponent < 0) return out + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  const auto whole = static_cast<size_t>(exponent) + 1;
  // Few digits are padded: 1.5e3 gives 15 and whole 4, so 1500. Otherwise the point falls inside:
  // 1.2345e2 gives whole 3, so 123.45.
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// Short decimals (prices, sizes), their neighbours and arbitrary doubles of
// the plain range come out as their shortest digits.
TEST(Encode, DoublesInPlainNotationAreTheShortestDigits) {
  std::mt19937_64 random(77);
  for (int i = 0; i < 300000; ++i) {
    double d;
    const uint64_t r = random();
    if (i % 3 == 0) {
      // digits / 10^places, as a shell reads "0.3" or "49999.25"
      const int places = 1 + static_cast<int>(r % 15);
      // The bound is a random power of two up to 2^53, so short and long numbers both occur and
      // each converts to double exactly.
      const uint64_t digits = random() % (uint64_t{1} << (1 + random() % 53));
      d = static_cast<double>(digits) / std::pow(10.0, places);
    } else if (i % 3 == 1) {
      // One step above or below a number with at most three decimals, where the shortest form
      // usually needs many more digits than its neighbour.
      d = std::nextafter(static_cast<double>(r % 100000) / 1000, (i & 4) ? 0.0 : 1e9);
    } else {
      // The mask keeps the sign and the 52 fraction bits of r and clears the exponent, which is
      // then filled in separately.
      const uint64_t bits = (r & 0x800FFFFFFFFFFFFFULL) | ((0x3EB + r % 0x48) << 52);  // about 1e-6 to 1e21
      std::memcpy(&d, &bits, sizeof d);
    }
    const double magnitude = std::fabs(d);
    if (!(magnitude >= 1e-6 && magnitude < 1e21)) continue;
    ASSERT_EQ(compact(d), plainShortest(d)) << std::hexfloat << d;
  }
}

TEST(Encode, DoublesReadBackToTheSameBits) {
  std::mt19937_64 random(20240607);
  std::uniform_real_distribution<double> uniform(-1e6, 1e6);
  for (int i = 0; i < 4000; ++i) {
    double d;
    if (i % 2 == 0) {
      const uint64_t bits = random();
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
    } else {
      d = uniform(random);
    }
    const std::string text = compact(d);
    const double back = std::strtod(text.c_str(), nullptr);
    uint64_t wantBits, gotBits;
    // Bits are compared instead of values because 0.0 == -0.0 would hide a lost sign.
    std::memcpy(&wantBits, &d, sizeof d);
    std::memcpy(&gotBits, &back, sizeof back);
    ASSERT_EQ(gotBits, wantBits) << text;
    // Plain notation exactly inside [1e-6, 1e21).
    const double magnitude = std::fabs(d);
    // Zero is below 1e-6 but is still written without an exponent.
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    EXPECT_EQ(text.find('e') == std::string::npos, plain) << text;
  }
}

}  // namespace
