/*
 * Checks that bytes below 0x20 and 0x7f come out as \x and two lowercase hex digits, while
 * backslashes, quotes and high bytes pass unchanged.
 */
#include "base/control_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace std::string_literals;

TEST(ControlBytes, OnlyControlBytesAreWrittenAsHexEscapes) {
  // The s suffix in one row keeps its leading NUL, where a plain literal would end.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"BTC-USD ~ plain", "BTC-USD ~ plain"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"line\r\nforged", "line\\x0d\\x0aforged"},
      {"\0\x1f\x7f"s, "\\x00\\x1f\\x7f"},
      {"\t", "\\x09"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},  // no escape of their own
      {"caf\xC3\xA9 \x80\xff", "caf\xC3\xA9 \x80\xff"},      // UTF-8 and other high bytes stay
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(base::shownText(text), shown) << text;
    EXPECT_EQ(base::hasControlBytes(text), text != shown) << text;
    // The prefix must survive, as appendShownText adds to existing text.
    std::string appended = "> ";
    base::appendShownText(appended, text);
    EXPECT_EQ(appended, "> " + shown);
  }
}

}  // namespace
