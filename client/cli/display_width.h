#pragma once

#include <string_view>

namespace client::cli {

// The terminal cells a text takes in the locale's encoding: zero for
// characters that take none, one for a byte that decodes to nothing.
int displayWidth(std::string_view text);
int displayWidth(const wchar_t* begin, const wchar_t* end);

}  // namespace client::cli
