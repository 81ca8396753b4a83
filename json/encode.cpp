#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

#include "json/json.h"
#include "json/small_stack.h"
#include "json/utf8.h"

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that go out unchanged: printable, and neither a JSON
// delimiter nor one of the characters that HTML would interpret.
constexpr std::array<bool, 128> makeVerbatimTable() {
  std::array<bool, 128> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = table['\\'] = table['<'] = table['>'] = table['&'] = false;
  return table;
}
constexpr std::array<bool, 128> kVerbatim = makeVerbatimTable();

void appendEscapedByte(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

// Runs that need no escape are copied whole.
void appendString(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 && kVerbatim[static_cast<unsigned char>(s[i])]) ++i;
  if (i == s.size()) {
    // The usual case, nothing to escape: one copy between the quotes (not
    // resize, which would fill the room first).
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  out.reserve(out.size() + s.size() + 8);
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && kVerbatim[c]) {
      ++i;
      continue;
    }
    out.append(s.data() + start, i - start);
    if (c < 0x80) {
      appendEscapedByte(out, c);
      start = ++i;
      continue;
    }
    const size_t length = detail::utf8SequenceLength(s, i);
    if (length == 0) {
      out.append("\\ufffd");
      start = ++i;
    } else if (length == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end a line in JavaScript source.
      out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      start = i += 3;
    } else {
      start = i;
      i += length;
    }
  }
  out.append(s.data() + start, i - start);
  out.push_back('"');
}

namespace {

template <class Integer>
void appendInteger(std::string& out, Integer n) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, static_cast<size_t>(end - buffer));
}

base::Status finite(double d) {
  if (std::isnan(d)) return base::makeError("json: unsupported value: NaN");
  if (std::isinf(d)) return base::makeError(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  return {};
}

// A double that a short decimal reads as (0.1, 49999.25), written as that
// decimal with the fewest fraction digits. The digits (below 2^52) and
// the power of ten are exact doubles, so one division is the correctly
// rounded reading of the decimal; below 2^52 the double's rounding
// interval is narrower than one unit of the last digit, so that decimal is
// the only one of its length and the shortest form. False when there is
// none, or the form would be the exponent notation.
bool appendShortDecimal(std::string& out, double d) {
  constexpr double kPowers[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr double kDigitsLimit = 4503599627370496.0;  // 2^52
  const double magnitude = std::fabs(d);
  if (!(magnitude >= 1e-6)) return false;
  for (size_t places = 1; places <= std::size(kPowers); ++places) {
    const double power = kPowers[places - 1];
    const double scaled = magnitude * power;
    if (scaled >= kDigitsLimit) return false;
    // The product is rounded: the decimal's digits are its nearest
    // integer or a neighbour.
    const double nearest = std::nearbyint(scaled);
    for (const double digits : {nearest, nearest - 1, nearest + 1}) {
      if (digits < 1 || digits / power != magnitude) continue;
      const auto whole = static_cast<uint64_t>(digits);
      const auto unit = static_cast<uint64_t>(power);
      if (d < 0) out.push_back('-');
      appendInteger(out, whole / unit);
      char fraction[16];
      uint64_t rest = whole % unit;
      for (size_t i = places; i > 0; --i, rest /= 10) fraction[i - 1] = static_cast<char>('0' + rest % 10);
      out.push_back('.');
      out.append(fraction, places);
      return true;
    }
  }
  return false;
}

}  // namespace

void appendUnsigned(std::string& out, uint64_t n) {
  appendInteger(out, n);
}

base::Status appendDouble(std::string& out, double d) {
  if (auto status = finite(d); !status) return status;
  // Whole numbers below 2^53 are their own shortest form (prices and sizes
  // often are); -0 keeps its sign through the general path.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0 && !(d == 0 && std::signbit(d))) {
    appendInteger(out, static_cast<int64_t>(d));
    return {};
  }
  if (appendShortDecimal(out, d)) return {};
  // The shortest digits that read back to d come from the scientific form
  // ("-1.2345e+20"); they are then laid out in plain or exponent notation.
  // Plain notation straight from to_chars would print the exact binary
  // value of large numbers (123456789012345683968, not ...680000).
  char scientific[32];
  const auto [end, ec] = std::to_chars(scientific, scientific + sizeof scientific, d, std::chars_format::scientific);
  const char* p = scientific;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  const char exponentSign = *p++;
  int exponent = 0;
  for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
  if (exponentSign == '-') exponent = -exponent;

  const double magnitude = std::fabs(d);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits + 1, count - 1);
    }
    char exponentText[8];
    const auto written =
        std::to_chars(exponentText, exponentText + sizeof exponentText, exponent < 0 ? -exponent : exponent);
    out.push_back('e');
    out.push_back(exponentSign);
    out.append(exponentText, static_cast<size_t>(written.ptr - exponentText));
    return {};
  }
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, count);
    return {};
  }
  const auto integerDigits = static_cast<size_t>(exponent) + 1;
  if (count <= integerDigits) {
    out.append(digits, count);
    out.append(integerDigits - count, '0');
    return {};
  }
  out.append(digits, integerDigits);
  out.push_back('.');
  out.append(digits + integerDigits, count - integerDigits);
  return {};
}

namespace {

base::Status appendDecimal(std::string& out, Decimal d) {
  if (auto status = finite(d.value); !status) return status;
  if (d.places < 0) return base::makeError("json: unsupported value: negative decimals");
  // The largest double has 309 digits before the point.
  char buffer[512];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d.value, std::chars_format::fixed, d.places);
  if (ec != std::errc()) return base::makeError("json: unsupported value: too many decimals");
  out.append(buffer, static_cast<size_t>(end - buffer));
  return {};
}

// write() switches on the variant index; keep it in step with Storage.
template <size_t I>
using Alternative = std::variant_alternative_t<I, Value::Storage>;
static_assert(std::is_same_v<Alternative<0>, std::nullptr_t> && std::is_same_v<Alternative<1>, bool> &&
              std::is_same_v<Alternative<2>, double> && std::is_same_v<Alternative<3>, int64_t> &&
              std::is_same_v<Alternative<4>, uint64_t> && std::is_same_v<Alternative<5>, std::string> &&
              std::is_same_v<Alternative<6>, Decimal> && std::is_same_v<Alternative<7>, Array> &&
              std::is_same_v<Alternative<8>, Object> && std::is_same_v<Alternative<9>, Record> &&
              std::variant_size_v<Value::Storage> == 10);

// Walks the tree with a stack of its own instead of recursion, so that any
// nesting depth is safe.
class Encoder {
 public:
  Encoder(std::string& out, bool indented) : out_(out), indented_(indented) {}

  base::Status write(const Value& root) {
    const Value* value = &root;
    for (;;) {
      // Writes a scalar whole; opens a container and moves to its first
      // element instead.
      if (auto status = open(value); !status) return status;
      if (value != nullptr) continue;
      // The value is complete: close what it completes, up to the
      // container that has another element.
      while (value == nullptr) {
        if (open_.empty()) return {};
        value = next(open_.top());
        if (value == nullptr) {
          close(open_.top());
          open_.pop();
        }
      }
    }
  }

 private:
  // A container being written: its storage and where the next element is.
  struct Frame {
    const Value::Storage* storage = nullptr;
    size_t index = 0;
    Object::const_iterator member{};
  };

  // Writes value, or opens it and gives its first element in value; null
  // when there is nothing to descend into.
  base::Status open(const Value*& value) {
    const Value::Storage& storage = value->storage();
    const Value* first = nullptr;
    switch (storage.index()) {
      case 0:
        out_.append("null");
        break;
      case 1:
        out_.append(std::get<bool>(storage) ? "true" : "false");
        break;
      case 2:
        if (auto status = appendDouble(out_, std::get<double>(storage)); !status) return status;
        break;
      case 3:
        appendInteger(out_, std::get<int64_t>(storage));
        break;
      case 4:
        appendInteger(out_, std::get<uint64_t>(storage));
        break;
      case 5:
        appendString(out_, std::get<std::string>(storage));
        break;
      case 6:
        if (auto status = appendDecimal(out_, std::get<Decimal>(storage)); !status) return status;
        break;
      case 7: {
        const Array& array = std::get<Array>(storage);
        out_.push_back('[');
        if (array.empty()) {
          out_.push_back(']');
          break;
        }
        open_.push(Frame{&storage, 0, {}});
        newline(open_.size());
        first = &array.front();
        break;
      }
      case 8: {
        const Object& object = std::get<Object>(storage);
        out_.push_back('{');
        if (object.empty()) {
          out_.push_back('}');
          break;
        }
        open_.push(Frame{&storage, 0, object.begin()});
        first = startMember(object.begin()->first, object.begin()->second);
        break;
      }
      default: {
        const Record& record = std::get<Record>(storage);
        out_.push_back('{');
        if (record.empty()) {
          out_.push_back('}');
          break;
        }
        open_.push(Frame{&storage, 0, {}});
        first = startMember(record.front().first, record.front().second);
        break;
      }
    }
    value = first;
    return {};
  }

  // The container's next element after its separator, or null at its end.
  const Value* next(Frame& frame) {
    if (const Array* array = std::get_if<Array>(frame.storage)) {
      if (++frame.index == array->size()) return nullptr;
      out_.push_back(',');
      newline(open_.size());
      return &(*array)[frame.index];
    }
    if (const Object* object = std::get_if<Object>(frame.storage)) {
      if (++frame.member == object->end()) return nullptr;
      out_.push_back(',');
      return startMember(frame.member->first, frame.member->second);
    }
    const Record& record = std::get<Record>(*frame.storage);
    if (++frame.index == record.size()) return nullptr;
    out_.push_back(',');
    return startMember(record[frame.index].first, record[frame.index].second);
  }

  const Value* startMember(const std::string& key, const Value& member) {
    newline(open_.size());
    appendString(out_, key);
    out_.push_back(':');
    if (indented_) out_.push_back(' ');
    return &member;
  }

  void close(const Frame& frame) {
    newline(open_.size() - 1);
    out_.push_back(std::holds_alternative<Array>(*frame.storage) ? ']' : '}');
  }

  void newline(size_t depth) {
    if (!indented_) return;
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
  }

  std::string& out_;
  bool indented_;
  detail::SmallStack<Frame> open_;
};

base::Result<std::string> encode(const Value& value, bool indented) {
  std::string out;
  out.reserve(256);
  if (auto status = Encoder(out, indented).write(value); !status) return status.error();
  return out;
}

}  // namespace

base::Status appendCompact(std::string& out, const Value& value) {
  if (out.capacity() - out.size() < 256) out.reserve(out.size() + 256);
  return Encoder(out, false).write(value);
}

base::Result<std::string> encodeCompact(const Value& value) {
  return encode(value, false);
}

base::Result<std::string> encodeIndented(const Value& value) {
  return encode(value, true);
}

}  // namespace json
