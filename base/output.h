#pragma once

#include <string_view>

namespace base {

// Each call is one write(2) (repeated only for a short write), so a line
// handed over whole never interleaves with lines of other threads.
void writeOut(std::string_view text);
void writeErr(std::string_view text);
void writeFd(int fd, std::string_view text);

// While a terminal line editor owns the screen, writeOut and writeErr hand
// their text to it instead, so it can draw the text above the line being
// edited. The diverter decides per call; it returns false to let the text
// go out directly. Null (the default) writes everything directly.
using OutputDiverter = bool (*)(int fd, std::string_view text);
void setOutputDiverter(OutputDiverter diverter);

// Ends the process at once without running static destructors: transport
// threads may still be alive and must not race against teardown.
[[noreturn]] void exitNow(int status);

}  // namespace base
