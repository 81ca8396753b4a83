/*
 * Adds up wcwidth over wide characters, or over multibyte text decoded one character at a time; a
 * negative width counts as zero.
 */
#include "client/cli/display_width.h"

#include <cwchar>

namespace client::cli {

int displayWidth(const wchar_t* begin, const wchar_t* end) {
  int width = 0;
  for (const wchar_t* p = begin; p < end; ++p) {
    const int w = ::wcwidth(*p);
    width += w > 0 ? w : 0;
  }
  return width;
}

int displayWidth(std::string_view text) {
  std::mbstate_t state{};
  int width = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    wchar_t wc = 0;
    const size_t n = std::mbrtowc(&wc, p, static_cast<size_t>(end - p), &state);
    // mbrtowc's error values, (size_t)-1 and -2, exceed any remaining length. The state is reset,
    // as an error leaves it unusable.
    if (n == 0 || n > static_cast<size_t>(end - p)) {
      state = {};
      ++width;
      ++p;
      continue;
    }
    const int w = ::wcwidth(wc);
    width += w > 0 ? w : 0;
    p += n;
  }
  return width;
}

}  // namespace client::cli
