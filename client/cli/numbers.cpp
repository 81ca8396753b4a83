#include "client/cli/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace client::cli {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Scans a run of digits starting at pos, letting a single underscore stand
// between two digits when allowed. Returns the number of digits seen.
size_t scanDigits(std::string_view s, size_t& pos, bool (*digit)(char), bool underscores) {
  size_t count = 0;
  while (pos < s.size()) {
    if (digit(s[pos])) {
      ++count;
      ++pos;
    } else if (underscores && s[pos] == '_' && count > 0 && pos + 1 < s.size() && digit(s[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return count;
}

// Optional exponent introduced by one of the marker letters: an optional
// sign and at least one decimal digit.
bool scanExponent(std::string_view s, size_t& pos, char marker, bool underscores) {
  if (pos == s.size() || lower(s[pos]) != marker) return true;
  ++pos;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  return scanDigits(s, pos, isDigit, underscores) > 0;
}

bool isDecimal(std::string_view s) {
  size_t pos = 0;
  size_t digits = scanDigits(s, pos, isDigit, true);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    digits += scanDigits(s, pos, isDigit, true);
  }
  if (digits == 0) return false;
  if (pos < s.size() && lower(s[pos]) != 'e') return false;
  return scanExponent(s, pos, 'e', true) && pos == s.size();
}

bool isHex(std::string_view s) {
  if (s.size() < 2 || s[0] != '0' || lower(s[1]) != 'x') return false;
  size_t pos = 2;
  size_t digits = scanDigits(s, pos, isHexDigit, false);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    digits += scanDigits(s, pos, isHexDigit, false);
  }
  if (digits == 0 || pos == s.size() || lower(s[pos]) != 'p') return false;
  return scanExponent(s, pos, 'p', false) && pos == s.size();
}

// Digits with at most one point and 15 digits in all ("50000", "0.1"): the
// digits as an integer and a power of ten are both exact doubles, so one
// division gives the correctly rounded value, as from_chars would.
std::optional<double> shortDecimal(std::string_view body) {
  constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  uint64_t digits = 0;
  size_t count = 0;
  size_t fraction = 0;
  bool point = false;
  for (char c : body) {
    if (c == '.' && !point) {
      point = true;
    } else if (isDigit(c) && count < 15) {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      ++count;
      if (point) ++fraction;
    } else {
      return std::nullopt;
    }
  }
  if (count == 0) return std::nullopt;
  return static_cast<double>(digits) / kPowers[fraction];
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // The usual price or size, at once: digits and a point are no other form.
  if (const auto exact = shortDecimal(body)) return negative ? -*exact : *exact;
  if (equalsIgnoringCase(body, "inf") || equalsIgnoringCase(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equalsIgnoringCase(text, "nan")) return std::nan("");
  const bool decimal = isDecimal(body);
  if (!decimal && !isHex(body)) return std::nullopt;

  // The common case: plain decimal digits, read by from_chars (correctly
  // rounded, no locale). Anything out of its range takes the strtod path,
  // which tells overflow (refused) from underflow (accepted).
  if (decimal && body.find('_') == std::string_view::npos) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc() && ptr == body.data() + body.size()) return negative ? -value : value;
  }

  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '_') clean.push_back(c);
  }
  // The syntax is already checked, so strtod (C locale, correctly rounded,
  // hexadecimal included) consumes the whole text.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

std::optional<uint64_t> parseOrderId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
  }
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace client::cli
