// The reader against the former nlohmann SAX decoding: both accept or both
// refuse, with equal values, and the same message for every fault that is
// not a plain syntax error (syntax errors are worded by each on its own).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/envelope.h"
#include "json/json.h"
#include "json/reference/sax_reference.h"

namespace {

using json::Value;

// The one syntax message without the "json: parse error" prefix, so isSyntaxError() has to look
// for it by itself.
constexpr const char* kEndError = "json: unexpected end of JSON input";

// nlohmann reads a whole token before judging it, so "[5t" ends inside
// "true" for it, while the reader refuses the 't': either is a syntax error.
bool isSyntaxError(const std::string& message) {
  // Messages about overflow, nesting depth or a wrong type match neither form, and
  // expectSameError() then compares them to the letter.
  return message.rfind("json: parse error", 0) == 0 || message == kEndError;
}

// Equal, and equal in text too, so that -0.0 and 0.0 differ.
bool sameValue(const Value& a, const Value& b) {
  if (!(a == b)) return false;
  auto ta = json::encodeCompact(a);
  auto tb = json::encodeCompact(b);
  return ta.ok() && tb.ok() && *ta == *tb;
}

// Makes a text fit for a failure message: at most 200 bytes of it, printable ASCII as it is and
// other bytes in hex, so that the byte 0xC3 appears as \xc3.
std::string shown(std::string_view text) {
  std::string out;
  for (const char ch : text.substr(0, 200)) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and index
    // before the start of kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Both results must have failed, since error() is read on both. Wording is free only where the
// reference reports a syntax error; where it reports anything else, a syntax error from the reader
// is a mismatch.
template <class T>
void expectSameError(const base::Result<T>& mine, const base::Result<T>& reference, std::string_view text) {
  const std::string& got = mine.error().message;
  const std::string& want = reference.error().message;
  if (isSyntaxError(want)) {
    EXPECT_TRUE(isSyntaxError(got)) << shown(text) << "\n got: " << got << "\nwant: " << want;
  } else {
    EXPECT_EQ(got, want) << shown(text);
  }
}

// A failed ASSERT leaves just this function, so expectSame() still goes on to the envelope
// comparison.
void expectSameParse(std::string_view text) {
  const auto mine = json::parseFirst(text);
  const auto reference = json::reference::parseFirst(text);
  ASSERT_EQ(mine.ok(), reference.ok()) << shown(text) << "\n"
                                       << (mine.ok() ? reference.error().message : mine.error().message);
  if (mine.ok()) {
    EXPECT_TRUE(sameValue(*mine, *reference)) << shown(text);
  } else {
    expectSameError(mine, reference, text);
  }
}

void expectSameEnvelope(std::string_view text) {
  const auto mine = json::decodeEnvelope(text);
  const auto reference = json::reference::decodeEnvelope(text);
  ASSERT_EQ(mine.ok(), reference.ok()) << shown(text) << "\n"
                                       << (mine.ok() ? reference.error().message : mine.error().message);
  if (!mine.ok()) return expectSameError(mine, reference, text);
  EXPECT_EQ(mine->type, reference->type) << shown(text);
  EXPECT_EQ(mine->error, reference->error) << shown(text);
  EXPECT_EQ(mine->requestId, reference->requestId) << shown(text);
  EXPECT_EQ(mine->timestamp, reference->timestamp) << shown(text);
  // Has to hold before the block below, which dereferences the data of both sides once one side
  // has it.
  ASSERT_EQ(mine->data.has_value(), reference->data.has_value()) << shown(text);
  if (mine->data) {
    EXPECT_TRUE(sameValue(Value(*mine->data), Value(*reference->data))) << shown(text);
  }
}

// Puts a text through both entry points whether or not it looks like an envelope: [] parses as a
// value but is refused as an envelope, and either outcome has to agree with the reference.
void expectSame(std::string_view text) {
  expectSameParse(text);
  expectSameEnvelope(text);
}

TEST(ReaderAgainstReference, TrickyTexts) {
  // Some number rows sit on either side of a rounding edge. 1.7976931348623157e308 is the largest
  // double, and the row with 59 in place of 57 rounds past it. Half the smallest subnormal is
  // about 2.47032822920623272e-324, so the row with 28 rounds up to that subnormal and the one
  // with 27 down to 0. Among the nesting rows, 9999 brackets around an object make 10000 levels,
  // and 10000 around one make 10001.
  const std::string cases[] = {
      // White space, byte order mark, what follows the first value.
      "",
      " ",
      "\t\r\n 1",
      "\f1",
      "\v1",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF \n{\"type\":\"a\"}",
      " \xEF\xBB\xBF{}",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      "\xEF\xBB",
      "\xEF",
      "\xEF\xBB\xBF",
      "{} x",
      "{}}",
      "[]]",
      "1 2",
      "nullx",
      "truefalse",
      "01",
      "-01",
      "00",
      "0x1",
      "1.5.5",
      "{\"a\":1}\xff",
      // Literals.
      "true",
      "false",
      "null",
      "tru",
      "nul",
      "fals",
      "trUe",
      "NULL",
      "True",
      "NaN",
      "Infinity",
      "-Infinity",
      "nan",
      // Numbers.
      "0",
      "-0",
      "-0.0",
      "0.0",
      "0e0",
      "0E+0",
      "0e-0",
      "1e",
      "1e+",
      "1E-",
      "1.",
      "-",
      "-a",
      "+1",
      ".5",
      "1.e5",
      "1e5",
      "1E5",
      "1e+5",
      "1.25e-3",
      "9007199254740993",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "-18446744073709551615",
      "-18446744073709551616",
      "1e308",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "1e309",
      "-1e309",
      "1e-400",
      "-1e-400",
      "5e-324",
      "2.4703282292062328e-324",
      "2.4703282292062327e-324",
      "0.000000000000000000000000000001e330",
      "1000e305",
      "123456789012345678901234567890e-330",
      "1e99999999999999999999",
      "1e-99999999999999999999",
      "0e99999999999999999999",
      std::string(309, '9'),
      std::string(308, '9'),
      "0." + std::string(400, '0') + "1",
      "[1,-0,0.5e1]",
      "[01]",
      "[1 2]",
      "[-]",
      "[1.]",
      // Strings.
      R"("")",
      R"("abc")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0000")",
      R"("\u00e9\u00E9")",
      R"("\ud83d\ude00")",
      R"("\uD83D\uDE00")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\ud800x")",
      R"("\ud800\")",
      R"("\ud800\u")",
      R"("\ud800\udbff")",
      R"("\udbff\udfff")",
      R"("\u12")",
      R"("\u12g4")",
      R"("\x")",
      R"("\)",
      R"("\U0041")",
      R"("\')",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"\x01\"",
      "\"\x1f\"",
      "\"\x7f\"",
      "\"\x20\"",
      "\"abc",
      "\"a\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf0\x9f\x98\x80\"",
      "\"\xe2\x82\"",
      "\"\xe2\x82\xac\"",
      "\"\xc3\"",
      "\"\xc3",
      "\"\x80\"",
      "\"\xf8\x88\x80\x80\x80\"",
      "\"0123456789abcdef0123456789abcdef\\n0123456789\"",
      "\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"",
      // Arrays and objects.
      "[]",
      "[",
      "[1,]",
      "[,1]",
      "[1,,2]",
      "[null,true,false]",
      "[[[]]]",
      "{",
      "{}",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{,}",
      "{1:2}",
      "{a:1}",
      "{'a':1}",
      "{\"a\":1 \"b\":2}",
      "{\"a\":1}",
      "{\"a\":1,\"a\":[2]}",
      "{\"\\u0061\":1,\"a\":2}",
      "{\"k\xff\":1}",
      "[1]//",
      "/*c*/1",
      "[1]/**/",
      "{\"a\":{\"b\":{\"c\":[1,{\"d\":null}]}}}",
      "{\"\":0}",
      "{ \"a\" : [ 1 , 2 ] , \"b\" : { } }",
      // Envelopes.
      "{\"type\":\"a\",\"data\":{\"x\":1,\"y\":[1,2.5,-0]},\"request_id\":\"r\",\"timestamp\":5}",
      "{\"type\":1}",
      "{\"type\":true}",
      "{\"type\":[]}",
      "{\"type\":{}}",
      "{\"type\":\"a\",\"type\":null}",
      // Keys that fold onto ours, and near misses that must not.
      "{\"TIME\\u017fTAMP\":5,\"Type\":\"a\"}",
      "{\"request_\\u0130d\":\"r\",\"\\u212atype\":\"b\",\"typ\\u0065\":\"c\"}",
      "{\"DAT\\u00c5\":{},\"error\\u0000\":\"e\",\"ERRO\\u0280\":\"f\"}",
      "{\"data\":null}",
      "{\"data\":{},\"data\":null}",
      "{\"data\":[1]}",
      "{\"data\":1e400}",
      "{\"data\":1}",
      "{\"data\":\"x\"}",
      "{\"data\":true}",
      "{\"DATA\":{\"A\":1}}",
      "{\"d\xc3\xa1ta\":{}}",
      "{\"timestamp\":1.5}",
      "{\"timestamp\":-0}",
      "{\"timestamp\":1e400}",
      "{\"timestamp\":18446744073709551615}",
      "{\"timestamp\":18446744073709551616}",
      "{\"timestamp\":-9223372036854775809}",
      "{\"timestamp\":\"1\"}",
      "{\"timestamp\":[1]}",
      "{\"timestamp\":tru}",
      "{\"tim\xe2\x84\xaa\":1}",
      "{\"\xe2\x84\xaa"
      "ey\":1}",
      "{\"reque\xc5\xbft_id\":\"a\"}",
      "{\"request_id\":\"a\\u0000b\"}",
      "{\"x\":[1,{\"y\":[]}],\"type\":\"t\"}",
      "{\"x\":\"\\ud800\"}",
      "{\"x\":1e400}",
      "{\"x\":-}",
      "{\"x\":[1,]}",
      "{\"x\":{\"a\"}}",
      "{\"x\":nul}",
      "{\"type\":\"a\"",
      "{\"type\":\"a\",",
      "{\"type\" ",
      "[1,{\"type\":\"a\"}]",
      "\"connected\"",
      "42",
      "-",
      "true",
      "tru",
      "{\"error\":\"e\",\"Error\":\"f\"}",
      "{\"type\":\"a\xff\"}",
      "{\"type\":\"\\u00e9\"}",
      "{\"x\":\"\x01\"}",
      "{\"ERROR\":null,\"error\":false}",
      // Nesting at and past the limit.
      std::string(10000, '[') + std::string(10000, ']'),
      std::string(10001, '[') + std::string(10001, ']'),
      std::string(10001, '['),
      std::string(9999, '[') + "{\"a\":1}" + std::string(9999, ']'),
      std::string(10000, '[') + "{}" + std::string(10000, ']'),
      "{\"data\":{\"x\":" + std::string(9998, '[') + std::string(9998, ']') + "}}",
      "{\"data\":{\"x\":" + std::string(9999, '[') + std::string(9999, ']') + "}}",
      "{\"other\":{\"x\":" + std::string(9998, '[') + std::string(9998, ']') + "}}",
      "{\"other\":{\"x\":" + std::string(9999, '[') + std::string(9999, ']') + "}}",
      "{\"other\":" + std::string(2000, '[') + "x",
      "{\"type\":" + std::string(2000, '['),
  };
  for (const std::string& text : cases) expectSame(text);
}

// Random texts, valid by construction, then mutated.
class TextGenerator {
 public:
  // A fixed seed repeats the same texts from run to run. How uniform_int_distribution maps the
  // engine's output is left to the standard library, so another library may produce other texts.
  explicit TextGenerator(uint64_t seed) : rng_(seed) {}

  // Keys are drawn with repeats, so a later member may overwrite an earlier one. They mix
  // spellings that fold onto a field name with near misses.
  std::string envelope() {
    std::string out = "{";
    const int members = pick(0, 6);
    for (int i = 0; i < members; ++i) {
      if (i > 0) out += ',';
      static const char* const kKeys[] = {
          "type",
          "data",
          "error",
          "request_id",
          "timestamp",
          "TYPE",
          "Data",
          "REQUEST_ID",
          "TimeStamp",
          "reque\\u017ft_id",
          "typ",
          "x",
          "types",
          "\\u0074ype",
          "orders",
          "time\\u017ftamp",
          "REQUEST_\\u0130D",
          "\\u212atype",
          "Erro\\u0280",
      };
      out += '"';
      out += kKeys[pick(0, std::size(kKeys) - 1)];
      out += "\":";
      out += space();
      // A quarter of the members get a value of any kind; the rest split evenly between objects
      // and scalars, so "data" often receives the object it needs.
      out += pick(0, 3) == 0 ? value(2) : pick(0, 1) ? object(2) : scalar();
    }
    return out + "}";
  }

  std::string value(int depth) {
    // Past depth 4 only the scalar cases can be drawn, which ends the recursion. Containers pass
    // on a depth raised by one, so value(0) nests at most five of them: the fifth is made with
    // depth 5, and its elements are scalars.
    switch (pick(0, depth > 4 ? 1 : 3)) {
      case 0:
      case 1:
        return scalar();
      case 2:
        return array(depth + 1);
      default:
        return object(depth + 1);
    }
  }

  // Works on its own copy. The loop stops once the text is empty, because the position would
  // otherwise be drawn from 0 to -1, a range the distribution does not allow.
  std::string mutate(std::string text) {
    const int edits = pick(1, 3);
    for (int i = 0; i < edits && !text.empty(); ++i) {
      const size_t at = static_cast<size_t>(pick(0, static_cast<int>(text.size()) - 1));
      static const char kBytes[] = "{}[],:\"\\ -+.0123456789eEtrufalsn\x01\x7f\x80\xbf\xc3\xed\xef\xff";
      // sizeof counts the terminating zero byte as well, so the last usable index is sizeof kBytes
      // - 2.
      const char byte = kBytes[pick(0, sizeof kBytes - 2)];
      switch (pick(0, 3)) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.insert(text.begin() + static_cast<ptrdiff_t>(at), byte);
          break;
        case 2:
          text.erase(at, 1);
          break;
        default:
          // Cuts off everything from the chosen position on; position 0 leaves nothing and ends
          // the edits.
          text.resize(at);
      }
    }
    return text;
  }

 private:
  // Both ends are included, hence the "- 1" wherever a table size is the bound.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  int pick(int lo, size_t hi) { return pick(lo, static_cast<int>(hi)); }

  std::string space() {
    static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    // The bound 6 is the last index of the seven entries and has to follow the table. Three of
    // them are empty, so extra white space stays an occasional thing.
    return kSpaces[pick(0, 6)];
  }

  std::string scalar() {
    switch (pick(0, 5)) {
      case 0:
        return pick(0, 2) == 0 ? "null" : pick(0, 1) ? "true" : "false";
      case 1:
      case 2:
        return number();
      default:
        return string();
    }
  }

  std::string number() {
    static const char* const kNumbers[] = {
        "0",
        "-0",
        "7",
        "-12",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "0.1",
        "-2.5e-3",
        "1E308",
        "1e309",
        "4.9e-324",
        "1e-400",
        "123456789.123456789e-5",
        "1e22",
        "0.30000000000000004",
    };
    // Half the numbers come from the table, which gathers the edges of the integer and double
    // ranges; the others are put together below.
    if (pick(0, 1)) return kNumbers[pick(0, std::size(kNumbers) - 1)];
    std::string out = pick(0, 3) == 0 ? "-" : "";
    // The random shift spreads the number of digits. Unshifted 64-bit values would nearly all have
    // 19 or 20 digits, while a shift by 63 leaves 0 or 1.
    out += std::to_string(std::uniform_int_distribution<uint64_t>()(rng_) >> pick(0, 63));
    if (pick(0, 2) == 0) out += "." + std::to_string(pick(0, 99999));
    // Exponents run to 330, past the range of a double in both directions, so overflow and
    // underflow can both turn up.
    if (pick(0, 3) == 0)
      out += (pick(0, 1) ? "e" : "E") + std::string(pick(0, 2) ? "" : "-") + std::to_string(pick(0, 330));
    return out;
  }

  std::string string() {
    static const char* const kPieces[] = {
        "a",
        "order_id",
        "BTC-USD",
        " ",
        "\\\"",
        "\\\\",
        "\\/",
        "\\b",
        "\\n",
        "\\t",
        "\\u0041",
        "\\u00e9",
        "\\u20AC",
        "\\ud83d\\ude00",
        "\\u0000",
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\xff",
        "\xed\xa0\x80",
        "\xc5\xbf",
        "\xe2\x84\xaa",
        "0123456789abcdef",
    };
    std::string out = "\"";
    const int pieces = pick(0, 6);
    // A piece is a complete escape or raw bytes, so any sequence of them is still a well-formed
    // JSON string. The surrogate pair is a single piece because either half alone would be
    // refused. Malformed UTF-8 such as 0xFF may appear, since it is read as replacement characters
    // and not as an error.
    for (int i = 0; i < pieces; ++i) out += kPieces[pick(0, std::size(kPieces) - 1)];
    return out + "\"";
  }

  std::string array(int depth) {
    std::string out = "[" + space();
    const int n = pick(0, 4);
    for (int i = 0; i < n; ++i) out += (i ? "," + space() : "") + value(depth);
    return out + space() + "]";
  }

  std::string object(int depth) {
    std::string out = "{" + space();
    const int n = pick(0, 4);
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + string() + space() + ":" + value(depth);
    return out + space() + "}";
  }

  // Shared by all the drawing methods. One draw more or less anywhere changes the texts that
  // follow in the run.
  std::mt19937_64 rng_;
};

TEST(ReaderAgainstReference, RandomAndMutatedTexts) {
  TextGenerator generator(20261220);
  // Odd rounds produce envelopes and even rounds values of any kind.
  for (int i = 0; i < 3000; ++i) {
    const std::string text = i % 2 ? generator.envelope() : generator.value(0);
    expectSame(text);
    // An edited text may be valid or not; what counts is that reader and reference agree on it.
    expectSame(generator.mutate(text));
    // A valid text cut short fails, if at all, for its end.
    const std::string cut = text.substr(0, text.size() / 2);
    // A text can be refused for an overflowing number such as 1e309, and then its first half
    // proves nothing. The half may also be valid by itself, as 12 is from 1234. Otherwise it can
    // only lack what followed: {"type":5} is cut to {"typ and must report the end of input.
    if (json::parseFirst(text).ok()) {
      if (auto v = json::parseFirst(cut); !v.ok()) {
        EXPECT_EQ(v.error().message, kEndError) << shown(cut);
      }
    }
    // A failed ASSERT in the helpers returns only from the helper, so the loop has to stop itself
    // or one fault could be reported for many rounds.
    if (HasFailure()) break;
  }
}

TEST(ReaderErrors, SyntaxErrorsTellWhere) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"[1,\n  x]", "json: parse error at line 2, column 3: invalid character 'x' looking for beginning of value"},
      {"{\"a\" 1}", "json: parse error at line 1, column 6: invalid character '1' after object key"},
      {"[1 2]", "json: parse error at line 1, column 4: invalid character '2' after array element"},
      {"\"a\x01\"", "json: parse error at line 1, column 3: invalid character U+0001 in string literal"},
      {"\xff", "json: parse error at line 1, column 1: invalid byte 0xFF looking for beginning of value"},
      {R"("\ud800\u0041")",
       "json: parse error at line 1, column 8: high surrogate escape not followed by a low "
       "surrogate escape"},
      {R"(["\udc00"])",
       "json: parse error at line 1, column 3: low surrogate escape without a high surrogate "
       "before it"},
  };
  for (const auto& c : cases) {
    auto v = json::parseFirst(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().message, c.want);
  }
}

}  // namespace
