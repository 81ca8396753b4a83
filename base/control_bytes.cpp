/*
 * Copies text in runs between control bytes and puts an escape in place of each such byte. One
 * predicate serves both escaping and detection, so the two agree.
 */
#include "base/control_bytes.h"

#include <algorithm>

namespace base {
namespace {

bool isControl(char c) {
  // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass for below 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

void appendShownText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isControl(text[i])) continue;
    out.append(text, start, i - start);
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    out.append(escaped, sizeof escaped);
    start = i + 1;
  }
  out.append(text, start);
}

std::string shownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendShownText(out, text);
  return out;
}

bool hasControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), isControl);
}

}  // namespace base
