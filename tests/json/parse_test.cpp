/*
 * Checks json::parseFirst, which reads one JSON value from the start of a text and leaves the rest
 * alone. Accepted texts go through parsed() and are compared with a Value built by hand; refused
 * ones are called directly and matched on the start of their message. The last test takes values
 * at the nesting limit through copying, comparing and both encoders.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json/json.h"

namespace {

using json::Array;
using json::Object;
using json::Value;

Value parsed(std::string_view text) {
  auto v = json::parseFirst(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error().message;
  return v.ok() ? *v : Value();
}

// The number rows show how the type follows from the text. A plain integer is int64_t if it fits,
// else uint64_t, else double: 9223372036854775808 is still unsigned, while 18446744073709551616 is
// not. A fraction or an exponent makes a double even of a whole number such as 1e3.
TEST(ParseFirst, Kinds) {
  struct Case {
    const char* text;
    Value want;
  } cases[] = {
      {"null", nullptr},
      {"true", true},
      {" \t\r\n false", false},
      {R"("a\"\u00e9\ud83d\ude00")", "a\"\xc3\xa9\xf0\x9f\x98\x80"},
      {"\"a\xff\xc0\xafz\xe2\x82\"", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd"},  // not UTF-8
      {"0", int64_t{0}},
      {"-0", int64_t{0}},
      {"-12", int64_t{-12}},
      {"9223372036854775807", int64_t{9223372036854775807}},
      {"-9223372036854775808", int64_t{-9223372036854775807 - 1}},
      {"9223372036854775808", uint64_t{9223372036854775808ULL}},
      {"18446744073709551615", uint64_t{18446744073709551615ULL}},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"1.0", 1.0},
      {"1e3", 1000.0},
      {"-2.5E-3", -0.0025},
      {"[]", Array{}},
      {"{}", Object{}},
      {R"([1,"x",[null]])", Array{int64_t{1}, "x", Array{nullptr}}},
      {R"({"b":1,"a":{"c":[]}})", Object{{"a", Object{{"c", Array{}}}}, {"b", int64_t{1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

TEST(ParseFirst, OnlyTheFirstValueIsRead) {
  const char* cases[] = {R"({"a":1} trailing garbage)", R"({"a":1}{"a":2})", "{\"a\":1}\n\x01\xff"};
  for (const char* text : cases) EXPECT_EQ(parsed(text), Value(Object{{"a", int64_t{1}}})) << text;
  EXPECT_EQ(parsed("12 34"), Value(int64_t{12}));
}

TEST(ParseFirst, LaterDuplicateKeyWins) {
  // The later value replaces the earlier one whole, here an array by an object; nothing is merged.
  EXPECT_EQ(parsed(R"({"a":[1],"b":2,"a":{"x":true}})"), Value(Object{{"a", Object{{"x", true}}}, {"b", int64_t{2}}}));
}

// The text "nope" fails at column 2 and not 1, because its n could still begin null. Prefixes are
// compared, so rows can leave out position and wording.
TEST(ParseFirst, Failures) {
  struct Case {
    std::string text;
    std::string wantPrefix;
  } cases[] = {
      {"", "json: unexpected end of JSON input"},
      {"   \n", "json: unexpected end of JSON input"},
      {R"({"a":)", "json: unexpected end of JSON input"},
      {R"(["abc)", "json: unexpected end of JSON input"},
      {"nope", "json: parse error at line 1, column 2"},
      {"{1:2}", "json: parse error"},
      {"[1,]", "json: parse error"},
      {"\"a\nb\"", "json: parse error"},
      {"1e400", "json: number overflow parsing '1e400'"},
      {"[-1e400]", "json: number overflow parsing '-1e400'"},
      {std::string(400, '9'), "json: number overflow parsing"},
      {std::string(10001, '[') + std::string(10001, ']'), "json: exceeded max nesting depth of 10000"},
  };
  for (const auto& c : cases) {
    auto v = json::parseFirst(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().message.substr(0, c.wantPrefix.size()), c.wantPrefix) << v.error().message;
  }
}

TEST(ParseFirst, DeepButAllowedNestingIsReadCopiedComparedEncodedAndDestroyed) {
  // Without recursion anywhere: at 10000 levels a recursive walk would
  // overflow a thread's stack in sanitizer builds.
  auto arrays = [](const std::string& inner) { return std::string(10000, '[') + inner + std::string(10000, ']'); };
  auto objects = [](const std::string& inner) {
    std::string text;
    // One round opens an object and an array, so 5000 rounds make 10000 levels.
    for (int i = 0; i < 5000; ++i) text += "{\"k\":[";
    text += inner;
    for (int i = 0; i < 5000; ++i) text += "]}";
    return text;
  };
  const struct {
    std::string text;
    std::string other;  // differs only at the innermost level
  } cases[] = {{arrays(""), arrays("0")}, {objects("1"), objects("2")}};
  for (const auto& c : cases) {
    auto v = json::parseFirst(c.text);
    ASSERT_TRUE(v.ok()) << v.error().message;
    const Value copy = *v;
    Value assigned;
    assigned = copy;
    EXPECT_TRUE(assigned == *v);
    // The texts differ only at the innermost level, so the comparison has to walk all the way down
    // before it can say no.
    EXPECT_FALSE(json::parseFirst(c.other).value() == *v);
    auto encoded = json::encodeCompact(assigned);
    ASSERT_TRUE(encoded.ok());
    // The input has no white space and one key per object, so compact encoding must give it back
    // byte for byte.
    EXPECT_EQ(*encoded, c.text);
    auto indented = json::encodeIndented(copy);
    ASSERT_TRUE(indented.ok());
    auto reread = json::parseFirst(*indented);
    ASSERT_TRUE(reread.ok()) << reread.error().message;
    EXPECT_EQ(json::encodeCompact(*reread).value(), c.text);
  }
}

}  // namespace
