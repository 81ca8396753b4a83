#include "base/unicode.h"

#include <locale.h>
#include <wctype.h>

namespace base {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at text[i]; len is set to the bytes it used
// (1 for an invalid byte, which decodes as kInvalid).
char32_t decode(std::string_view text, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (i + static_cast<size_t>(need) >= text.size()) return kInvalid;
  for (int k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  len = static_cast<size_t>(need) + 1;
  return cp;
}

void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether the code point at text[i] is white space; len as for decode.
// A byte below 0x80 is a code point of its own however the text around it
// decodes (no sequence takes it as a continuation byte), so the common
// ASCII text is classified without decoding.
bool spaceAt(std::string_view text, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    len = 1;
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  }
  return isUnicodeSpace(decode(text, i, len));
}

locale_t utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string toLowerUnicode(std::string_view text) {
  // ASCII, byte by byte in place; decoding starts at the first byte that
  // is not.
  std::string out(text);
  size_t i = 0;
  for (; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b >= 0x80) break;
    if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + ('a' - 'A'));
  }
  if (i == out.size()) return out;
  out.resize(i);
  const locale_t loc = utf8Locale();
  while (i < text.size()) {
    size_t len;
    const char32_t cp = decode(text, i, len);
    if (cp == kInvalid) {
      out.push_back(text[i]);
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else {
      const auto lowered = loc ? towlower_l(static_cast<wint_t>(cp), loc) : static_cast<wint_t>(cp);
      encode(out, static_cast<char32_t>(lowered));
    }
    i += len;
  }
  return out;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len;
    if (!spaceAt(text, begin, len)) break;
    begin += len;
  }
  size_t end = begin;  // one past the last non-space code point
  for (size_t i = begin; i < text.size();) {
    size_t len;
    const bool space = spaceAt(text, i, len);
    i += len;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> splitUnicodeFields(std::string_view text) {
  std::vector<std::string> words;
  words.reserve(8);  // a command line's words without growing
  size_t i = 0;
  for (;;) {
    size_t len = 0;  // of the code point at i
    while (i < text.size() && spaceAt(text, i, len)) i += len;
    if (i == text.size()) return words;
    const size_t start = i;
    i += len;
    while (i < text.size() && !spaceAt(text, i, len)) i += len;
    words.emplace_back(text.substr(start, i - start));
  }
}

}  // namespace base
