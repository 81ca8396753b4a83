#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Unicode simple lower-case mapping, code point by code point. Bytes that
// are not valid UTF-8 are kept as they are.
std::string toLowerUnicode(std::string_view text);

// True for the 25 code points with the Unicode White_Space property.
bool isUnicodeSpace(char32_t c);

// The text without white space at either end.
std::string_view trimUnicodeSpace(std::string_view text);

// The words of the text, split at every run of white space.
std::vector<std::string> splitUnicodeFields(std::string_view text);

}  // namespace base
