/*
 * Reads JSON in one forward pass over a text that must outlive the reader. The value entry points
 * share one walk, compiled once per mode, which follows containers with an explicit stack and
 * hands strings, numbers and literals to helpers that advance the shared position p_. Callers look
 * at the next byte with peek and pick a helper by it, so readers of strings, keys and numbers
 * start on a byte already known. A failing helper stores its message in error_ and returns false,
 * which each caller passes straight up. What was built before a fault stays in the output, so it
 * is meaningful only on success.
 */
#include "json/reader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "json/utf8.h"

namespace json::detail {
namespace {

// How walk treats what it reads: kBuild keeps integers as integers where they fit, kDoubles turns
// every number into a double, and kSkip checks the text without storing anything, so its slot and
// container pointers are null and must not be followed.
enum Mode { kBuild, kDoubles, kSkip };

unsigned char byteAt(const char* p) {
  return static_cast<unsigned char>(*p);
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes a string holds as they are: printable ASCII but '"' and '\\'.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

static_assert(std::endian::native == std::endian::little, "the block scan reads bytes in little-endian order");

// Flags, in the high bit of its byte, every one of the eight bytes that is
// '"', '\\', a control byte or not ASCII. A borrow may flag bytes after a
// flagged one, never before it, so the lowest flag is exact.
uint64_t specialBytes(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  // A zero byte borrows when 1 is subtracted and so gets its high bit set; masking with ~v drops
  // bytes whose high bit was set already. XOR with a repeated character turns the bytes equal to
  // it into zeros, which reduces the search for a quote or backslash to this test.
  auto zeros = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t belowSpace = (x - kOnes * 0x20) & ~x & kHighs;
  return belowSpace | zeros(x ^ (kOnes * '"')) | zeros(x ^ (kOnes * '\\')) | (x & kHighs);
}

// The first byte at or after p that a string cannot hold as it is, or end.
const char* skipPlain(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t block;
    // Copied rather than read through a cast pointer, because p may stand at any alignment.
    std::memcpy(&block, p, 8);
    // The lowest set bit belongs to the earliest special byte, and dividing its index by 8 gives
    // the byte: a flag in bit 23 means byte 2. Fewer than eight remaining bytes go through the
    // table below instead, so nothing past end is read.
    if (const uint64_t flags = specialBytes(block)) return p + (std::countr_zero(flags) >> 3);
    p += 8;
  }
  while (p != end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the continuation bytes from the last to the second, taking six bits each time, then
// merges what is left into the first. U+20AC takes three bytes: the loop yields AC, then 82, and
// leaves 2, which gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  char bytes[4];
  size_t n;
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    n = 4;
  }
  for (size_t i = n - 1; i > 0; --i) {
    bytes[i] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  bytes[0] = static_cast<char>(bytes[0] | (cp & 0x3F));
  out.append(bytes, n);
}

constexpr uint32_t kReplacement = 0xFFFD;

struct AppendSink {
  std::string& out;
  void run(const char* first, const char* last) { out.append(first, static_cast<size_t>(last - first)); }
  void add(char c) { out.push_back(c); }
  void codePoint(uint32_t cp) { appendUtf8(out, cp); }
};

// Offers the same calls as AppendSink but drops the data, so skipped strings pass through the same
// scanning and escape checks as strings that are kept.
struct SkipSink {
  void run(const char*, const char*) {}
  void add(char) {}
  void codePoint(uint32_t) {}
};

// Whether a number that from_chars found out of range is too large rather
// than too small: its first significant digit stands at 10^0 or above.
bool tooLarge(std::string_view text) {
  size_t i = text[0] == '-' ? 1 : 0;
  bool found = false;
  int64_t lead = 0;  // power of ten of the first significant digit
  int64_t intDigits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i, ++intDigits) {
    if (!found && text[i] != '0') {
      found = true;
      lead = -intDigits;
    }
  }
  // Until here lead held minus the number of digits before the significant one; adding the digit
  // count less one gives its power. In 123 that is 0 + 3 - 1 = 2.
  if (found) lead += intDigits - 1;
  if (i < text.size() && text[i] == '.') {
    int64_t place = 0;
    for (++i; i < text.size() && isDigit(text[i]); ++i) {
      ++place;
      if (!found && text[i] != '0') {
        found = true;
        lead = -place;
      }
    }
  }
  if (!found) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    int64_t exponent = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      // Further digits are dropped once the exponent reaches 10^12, so an exponent of any length
      // cannot overflow int64_t. The sign of the result would change only if the text held about
      // as many digits as that.
      if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    lead += negative ? -exponent : exponent;
  }
  return lead >= 0;
}

}  // namespace

std::string depthError() {
  return "json: exceeded max nesting depth of " + std::to_string(kMaxDepth);
}

Reader::Reader(std::string_view text) : begin_(text.data()), p_(begin_), end_(begin_ + text.size()) {
  // A leading UTF-8 byte order mark is passed over, while begin_ stays in front of it. Columns
  // reported for the first line therefore count its three bytes.
  if (text.size() >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
}

bool Reader::readValue(Value& out, size_t depth) {
  return walk<kBuild>(&out, depth, nullptr);
}
bool Reader::readValueAsDoubles(Value& out, size_t depth) {
  return walk<kDoubles>(&out, depth, nullptr);
}
bool Reader::skipValue(size_t depth) {
  return walk<kSkip>(nullptr, depth, nullptr);
}

bool Reader::readObjectAsDoubles(Object& out, size_t depth) {
  // The caller has already taken this object's '{', so walk does not run its own depth check for
  // it; walk checks just the containers it opens itself.
  if (depth > kMaxDepth) return fail(depthError());
  return walk<kDoubles>(nullptr, depth, &out);
}

// Containers are followed with a stack of their own instead of recursion,
// so no nesting that a peer sends can exhaust the thread's stack.
template <int kMode>
bool Reader::walk(Value* slot, size_t depth, Object* openObject) {
  if (openObject == nullptr) {
    // A scalar, the usual member value, without the container machinery.
    const int c = peek();
    if (c != '{' && c != '[') return scalar<kMode>(slot, c);
  }
  struct Open {
    Array* array;    // the container being filled (null when skipping)
    Object* object;  // one of the two
    bool isObject;
  };
  SmallStack<Open> open;
  // Holds a key that had to be decoded. The key view may point into it and lasts until the next
  // key is read, so member uses the view at once.
  std::string scratch;

  // At a member's key: reads it and points slot at the member's value. A
  // later duplicate key overwrites the value.
  auto member = [&](Object* object) {
    std::string_view key;
    if (!readKey(key, scratch)) return false;
    if constexpr (kMode != kSkip) {
      // Emplace gives back the existing member when the key is already there, and the value read
      // next replaces its content. The slot stays usable because a container gains no further
      // member or element while one of its children is being read.
      slot =
          &object->emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).first->second;
    }
    return true;
  };

  if (openObject != nullptr) {  // '{' was taken by the caller
    bool more = false;
    if (!objectStart(more)) return false;
    if (!more) return true;
    open.push(Open{nullptr, openObject, true});
    if (!member(openObject)) return false;
  }
  for (;;) {
    // One value into slot: a scalar whole, a container only opened.
    const int c = peek();
    if (c == '{' || c == '[') {
      // A container opened inside open.size() others.
      if (depth + open.size() > kMaxDepth) return fail(depthError());
      take();
      if (c == '{') {
        Object* object = nullptr;
        if constexpr (kMode != kSkip) object = &slot->storage().template emplace<Object>();
        bool more = false;
        if (!objectStart(more)) return false;
        // An empty object is never pushed: it is already complete, so control falls through to the
        // closing loop just as after a scalar. An empty array does the same.
        if (more) {
          open.push(Open{nullptr, object, true});
          if (!member(object)) return false;
          continue;
        }
      } else {
        Array* array = nullptr;
        if constexpr (kMode != kSkip) array = &slot->storage().template emplace<Array>();
        if (peek() == ']') {
          take();
        } else {
          open.push(Open{array, nullptr, false});
          // The element is created before its value is read, so that slot has somewhere to point.
          // The ']' test above keeps an empty array from gaining an element.
          if constexpr (kMode != kSkip) slot = &array->emplace_back();
          continue;
        }
      }
    } else if (!scalar<kMode>(slot, c)) {
      return false;
    }

    // The value is complete: close what it completes, up to the container
    // that takes another value.
    bool another = false;
    // One closing bracket may complete several levels. In [[1]] the first ']' pops the inner
    // array, which completes the outer array's element, and the second ']' pops the outer one; the
    // empty stack then ends the walk. A comma leaves the container on the stack and goes back for
    // another value.
    while (!another) {
      if (open.empty()) return true;
      const Open& top = open.top();
      if (top.isObject) {
        bool more = false;
        if (!objectNext(more)) return false;
        if (more) {
          if (!member(top.object)) return false;
          another = true;
        }
      } else {
        const int next = peek();
        if (next == ',') {
          take();  // a ']' next is refused as the start of a value
          if constexpr (kMode != kSkip) slot = &top.array->emplace_back();
          another = true;
        } else if (next == ']') {
          take();
        } else {
          return unexpected("after array element");
        }
      }
      if (!another) open.pop();
    }
  }
}

template <int kMode>
bool Reader::scalar(Value* out, int c) {
  switch (c) {
    case '"':
      if constexpr (kMode == kSkip) {
        SkipSink sink;
        return scanString(sink);
      } else {
        // The string is created inside the value first and filled in place, so its text is not
        // built elsewhere and then moved.
        AppendSink sink{out->storage().template emplace<std::string>()};
        return scanString(sink);
      }
    case 't':
      if (!readLiteral("true")) return false;
      if constexpr (kMode != kSkip) out->storage().template emplace<bool>(true);
      return true;
    case 'f':
      if (!readLiteral("false")) return false;
      if constexpr (kMode != kSkip) out->storage().template emplace<bool>(false);
      return true;
    case 'n':
      if (!readLiteral("null")) return false;
      if constexpr (kMode != kSkip) out->storage().template emplace<std::nullptr_t>();
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return number<kMode>(out);
    default:
      return unexpected("looking for beginning of value");
  }
}

template <int kMode>
bool Reader::number(Value* out) {
  NumberToken n;
  if (!readNumber(n)) return false;
  if constexpr (kMode == kSkip) {
    // Without an exponent, up to 300 characters lie between 1e-300 and
    // 1e300: in range, so toDouble could not fail.
    if (n.fitsU64 || (n.text.size() <= 300 && n.text.find_first_of("eE") == std::string_view::npos)) return true;
    double ignored;
    return toDouble(n, ignored);
  } else if constexpr (kMode == kDoubles) {
    if (n.fitsU64) {
      // Converting the exact integer rounds as reading its text would.
      const double d = static_cast<double>(n.magnitude);
      out->storage().template emplace<double>(n.negative ? -d : d);
      return true;
    }
  } else {
    constexpr uint64_t kInt64Max = std::numeric_limits<int64_t>::max();
    // Integers up to 9223372036854775807 become int64_t and larger ones up to 18446744073709551615
    // become uint64_t. Negative ones are handled below, and what fits neither type falls through
    // to a double.
    if (n.fitsU64 && !n.negative) {
      if (n.magnitude <= kInt64Max) {
        out->storage().template emplace<int64_t>(static_cast<int64_t>(n.magnitude));
      } else {
        out->storage().template emplace<uint64_t>(n.magnitude);
      }
      return true;
    }
    // A negative magnitude may be one larger than the positive limit. For -9223372036854775808 the
    // unsigned subtraction from 0 gives 2^63, which converts to the smallest int64_t without
    // negating a signed number that would overflow.
    if (n.fitsU64 && n.magnitude <= kInt64Max + 1) {
      out->storage().template emplace<int64_t>(static_cast<int64_t>(0 - n.magnitude));
      return true;
    }
  }
  double d;
  if (!toDouble(n, d)) return false;
  out->storage().template emplace<double>(d);
  return true;
}

bool Reader::readString(std::string& out) {
  out.clear();
  AppendSink sink{out};
  return scanString(sink);
}

// Expects the position on the opening quote, where objectStart and objectNext leave it. A key of
// plain ASCII is returned as a view into the text without a copy. Any other key is read again from
// its quote into scratch, since p_ has not moved yet; that pass also reports an unterminated key.
bool Reader::readKey(std::string_view& key, std::string& scratch) {
  const char* p = skipPlain(p_ + 1, end_);
  if (p != end_ && *p == '"') {
    key = std::string_view(p_ + 1, static_cast<size_t>(p - p_ - 1));
    p_ = p + 1;
  } else {
    if (!readString(scratch)) return false;
    key = scratch;
  }
  if (peek() != ':') return unexpected("after object key");
  take();
  return true;
}

template <class Sink>
bool Reader::scanString(Sink& sink) {
  const char* p = p_ + 1;
  // Start of the bytes not yet handed to the sink. Valid multi-byte sequences just extend the run,
  // so it is cut only at an escape, an invalid byte or the closing quote.
  const char* run = p;
  for (;;) {
    p = skipPlain(p, end_);
    if (p == end_) {
      p_ = p;
      return failEnd();
    }
    const unsigned char c = byteAt(p);
    if (c == '"') {
      sink.run(run, p);
      p_ = p + 1;
      return true;
    }
    if (c == '\\') {
      sink.run(run, p);
      p_ = p;
      if (!escape(sink)) return false;
      p = run = p_;
    } else if (c < 0x20) {
      // The scan advances a local pointer, so p_ has to be set to the offending byte first for the
      // error to give the right place.
      p_ = p;
      return unexpected("in string literal");
    } else if (const size_t length = utf8SequenceLength(std::string_view(begin_, static_cast<size_t>(end_ - begin_)),
                                                        static_cast<size_t>(p - begin_))) {
      p += length;
    } else {
      // One invalid byte becomes one U+FFFD and the scan resumes right after it, so two invalid
      // bytes in a row give two replacements.
      sink.run(run, p);
      sink.codePoint(kReplacement);
      run = ++p;
    }
  }
}

template <class Sink>
bool Reader::escape(Sink& sink) {
  const char* start = p_;
  ++p_;
  if (p_ == end_) return failEnd();
  switch (*p_++) {
    case '"':
      sink.add('"');
      return true;
    case '\\':
      sink.add('\\');
      return true;
    case '/':
      sink.add('/');
      return true;
    case 'b':
      sink.add('\b');
      return true;
    case 'f':
      sink.add('\f');
      return true;
    case 'n':
      sink.add('\n');
      return true;
    case 'r':
      sink.add('\r');
      return true;
    case 't':
      sink.add('\t');
      return true;
    case 'u':
      break;
    default:
      // Steps back onto the character after the backslash, so that the message names it and not
      // the one following.
      --p_;
      return unexpected("in string escape code");
  }
  uint32_t cp;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    p_ = start;
    return failHere("low surrogate escape without a high surrogate before it");
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (p_ == end_) return failEnd();
    if (*p_ != '\\') return unexpected("after a high surrogate escape (expecting \\u)");
    if (++p_ == end_) return failEnd();
    if (*p_ != 'u') return unexpected("after a high surrogate escape (expecting \\u)");
    ++p_;
    // Points at the second backslash, so the error marks the start of the escape that is no low
    // surrogate.
    const char* second = p_ - 2;
    uint32_t low;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      p_ = second;
      return failHere("high surrogate escape not followed by a low surrogate escape");
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  sink.codePoint(cp);
  return true;
}

bool Reader::hex4(uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i, ++p_) {
    if (p_ == end_) return failEnd();
    const int digit = hexValue(*p_);
    if (digit < 0) return unexpected("in \\u hexadecimal character escape");
    out = out * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// Checks the grammar and records the number's text, sign and magnitude, leaving conversion to the
// caller. The magnitude counts only when fitsU64 is set: with a fraction or exponent it covers
// just the integer part, and with too many digits it may have wrapped.
bool Reader::readNumber(NumberToken& out) {
  const char* p = p_;
  out.negative = *p == '-';
  if (out.negative) ++p;
  auto stop = [&](const char* at, const char* context) {
    p_ = at;
    return unexpected(context);
  };
  if (p == end_) return stop(p, "");
  uint64_t magnitude = 0;
  bool fits = true;
  if (*p == '0') {
    // For 01 the token is therefore 0, and the 1 is left for whoever reads on: inside an array it
    // is refused as a character after an element.
    ++p;  // no digit may follow a leading zero: what does is not read
  } else if (isDigit(*p)) {
    const char* digits = p;
    for (; p != end_ && isDigit(*p); ++p) magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
    // Nineteen digits always fit; twenty may.
    if (const ptrdiff_t count = p - digits; count == 20) {
      magnitude = 0;
      for (const char* d = digits; d != p && fits; ++d) {
        // Repeats the sum with overflow checks, because the first pass may have wrapped.
        // 18446744073709551615 passes, while a final 6 in place of the 5 overflows in the
        // addition.
        fits = !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
               !__builtin_add_overflow(magnitude, static_cast<unsigned>(*d - '0'), &magnitude);
      }
    } else if (count > 20) {
      fits = false;
    }
  } else {
    return stop(p, "in numeric literal");
  }
  out.integer = true;
  if (p != end_ && *p == '.') {
    out.integer = false;
    if (++p == end_ || !isDigit(*p)) return stop(p, "after decimal point in numeric literal");
    while (p != end_ && isDigit(*p)) ++p;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    out.integer = false;
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !isDigit(*p)) return stop(p, "in exponent of numeric literal");
    while (p != end_ && isDigit(*p)) ++p;
  }
  out.text = std::string_view(p_, static_cast<size_t>(p - p_));
  out.fitsU64 = out.integer && fits;
  out.magnitude = magnitude;
  p_ = p;
  return true;
}

bool Reader::readLiteral(std::string_view word) {
  for (const char expected : word) {
    if (p_ == end_) return failEnd();
    // Comparing byte by byte leaves the position on the first wrong character: trie is reported at
    // the i, with u expected. What follows a complete word is left to the caller.
    if (*p_ != expected) {
      return unexpected("in literal " + std::string(word) + " (expecting '" + std::string(1, expected) + "')");
    }
    ++p_;
  }
  return true;
}

bool Reader::toDouble(const NumberToken& number, double& out) {
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  const auto [ptr, ec] = std::from_chars(first, last, out);
  if (ec == std::errc() && ptr == last) return true;
  // The standard conversion leaves out unchanged here and uses this code for both ends of the
  // range, so the text itself has to tell overflow, which fails, from underflow, which becomes a
  // zero that keeps its sign.
  if (ec == std::errc::result_out_of_range) {
    if (tooLarge(number.text)) return fail("json: number overflow parsing '" + std::string(number.text) + "'");
    out = number.negative ? -0.0 : 0.0;  // too small: rounds to zero
    return true;
  }
  return fail("json: cannot read number '" + std::string(number.text) + "'");
}

bool Reader::objectStart(bool& more) {
  const int c = peek();
  // The quote is left unread, because readKey starts on it.
  if (c == '"') {
    more = true;
    return true;
  }
  if (c == '}') {
    take();
    more = false;
    return true;
  }
  return unexpected("looking for beginning of object key string");
}

bool Reader::objectNext(bool& more) {
  const int c = peek();
  if (c == ',') {
    take();
    // A comma promises another member, so {"a":1,} is refused here at the closing brace.
    if (peek() == '"') {
      more = true;
      return true;
    }
    return unexpected("looking for beginning of object key string");
  }
  if (c == '}') {
    take();
    more = false;
    return true;
  }
  return unexpected("after object key:value pair");
}

bool Reader::unexpected(std::string_view context) {
  // Running out of text takes precedence over the context, so callers need not test for the end
  // before reporting an unexpected character.
  if (p_ == end_) return failEnd();
  const unsigned char c = byteAt(p_);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string what = "invalid character ";
  if (c >= 0x20 && c < 0x7F) {
    what += '\'';
    what += static_cast<char>(c);
    what += '\'';
  } else if (c < 0x80) {
    what += "U+00";
    what += kHex[c >> 4];
    what += kHex[c & 0xF];
  } else {
    what = "invalid byte 0x";
    what += kHex[c >> 4];
    what += kHex[c & 0xF];
  }
  if (!context.empty()) {
    what += ' ';
    what += context;
  }
  return failHere(what);
}

bool Reader::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool Reader::failEnd() {
  return fail("json: unexpected end of JSON input");
}

bool Reader::failHere(std::string_view what) {
  size_t line = 1;
  const char* lineStart = begin_;
  for (const char* p = begin_; p != p_; ++p) {
    if (*p == '\n') {
      ++line;
      lineStart = p + 1;
    }
  }
  const size_t column = static_cast<size_t>(p_ - lineStart) + 1;
  return fail("json: parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
              std::string(what));
}

}  // namespace json::detail
