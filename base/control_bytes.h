#pragma once

#include <string>
#include <string_view>

namespace base {

// Texts that came from a peer are shown on a terminal only with their
// control bytes (below 0x20, and 0x7f) written as "\xNN" in lowercase hex,
// the form the node's log uses: such bytes could move the cursor, rewrite
// the title or forge whole lines. Every other byte, UTF-8 included, stays.
void appendShownText(std::string& out, std::string_view text);
std::string shownText(std::string_view text);

// Whether text holds a byte that shownText would escape.
bool hasControlBytes(std::string_view text);

}  // namespace base
