// Differential fuzzing of the price/size syntax. An independent reference
// (the grammar as regular expressions, conversion by the other one of the
// two correctly rounded routines) decides every input: an accepted text
// must give the reference's double bit for bit, and a refused one must be
// either outside the grammar or beyond the range of a double.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <system_error>

#include "client/cli/numbers.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::regex kDecimal(
    R"([+-]?([0-9]+(_[0-9]+)*(\.([0-9]+(_[0-9]+)*)?)?|\.[0-9]+(_[0-9]+)*)([eE][+-]?[0-9]+(_[0-9]+)*)?)");
const std::regex kHex(R"([+-]?0[xX]([0-9a-fA-F]+(\.[0-9a-fA-F]*)?|\.[0-9a-fA-F]+)[pP][+-]?[0-9]+)");
const std::regex kInfinity(R"([+-]?(inf|infinity))", std::regex::icase);
const std::regex kNan("nan", std::regex::icase);

enum class Verdict { Value, NotTheSyntax, Overflow };

struct Reference {
  Verdict verdict;
  double value = 0;
};

// Converts a text of the grammar (underscores removed) with both routines;
// they must agree wherever both give a value.
Reference convert(std::string clean, bool hex) {
  bool negative = false;
  std::string body = clean;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.erase(0, 1);
  }
  errno = 0;
  char* end = nullptr;
  const double viaStrtod = std::strtod(clean.c_str(), &end);
  check(end == clean.c_str() + clean.size());
  const bool overflow = errno == ERANGE && std::isinf(viaStrtod);

  const std::string digits = hex ? body.substr(2) : body;
  double viaFromChars = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), viaFromChars,
                                         hex ? std::chars_format::hex : std::chars_format::general);
  check(ptr == digits.data() + digits.size());
  if (ec == std::errc()) {
    check(!overflow);
    const double signedValue = negative ? -viaFromChars : viaFromChars;
    check(std::memcmp(&signedValue, &viaStrtod, sizeof(double)) == 0);
  } else {
    check(ec == std::errc::result_out_of_range);
  }
  if (overflow) return {Verdict::Overflow};
  return {Verdict::Value, viaStrtod};
}

Reference reference(const std::string& text) {
  if (std::regex_match(text, kInfinity)) return {Verdict::Value, text[0] == '-' ? -HUGE_VAL : HUGE_VAL};
  if (std::regex_match(text, kNan)) return {Verdict::Value, std::nan("")};
  const bool hex = std::regex_match(text, kHex);
  if (!hex && !std::regex_match(text, kDecimal)) return {Verdict::NotTheSyntax};
  std::string clean;
  for (char c : text) {
    if (c != '_') clean += c;
  }
  return convert(clean, hex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The regular expressions recurse per character; numbers are short.
  if (size > 256) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> got = client::cli::parseNumber(text);
  const Reference want = reference(text);
  if (want.verdict != Verdict::Value) {
    check(!got);
    return 0;
  }
  check(got.has_value());
  if (std::isnan(want.value)) {
    check(std::isnan(*got));
  } else {
    check(std::memcmp(&*got, &want.value, sizeof(double)) == 0);
  }
  return 0;
}
