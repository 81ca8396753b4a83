#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// Each call is one write(2) (repeated only for a short write), so a line
// handed over whole never interleaves with lines of other threads.
void writeOut(std::string_view text);
void writeErr(std::string_view text);
void writeFd(int fd, std::string_view text);

// Standard output held back to leave in fewer writes: gatherOut appends
// whole lines to a process-wide buffer that goes out in one write before
// anything else any thread writes to standard output or standard error,
// when it grows past kGatherBytes, at flushGathered and at exitNow. The
// order of everything printed stays as if each text had gone out at once.
inline constexpr size_t kGatherBytes = 65536;
void gatherOut(std::string_view text);
void flushGathered();
// Whether standard output has lost its reader (a pipe or socket whose other
// end is closed): what is gathered then must go out, so that the failure
// shows before anything else is done.
bool standardOutputGone();

// While a terminal line editor owns the screen, writeOut and writeErr hand
// their text to it instead, so it can draw the text above the line being
// edited. The diverter decides per call; it returns false to let the text
// go out directly. Null (the default) writes everything directly.
class OutputDiverter {
 public:
  virtual bool divert(int fd, std::string_view text) = 0;

 protected:
  ~OutputDiverter() = default;
};
// Returns once no call into the diverter set before is still running, so
// that its owner may go away after setting null.
void setOutputDiverter(OutputDiverter* diverter);

// From this call on, a write to standard output that fails (a full disk,
// a closed pipe while SIGPIPE is ignored) ends the process with "Error:
// write stdout: <reason>" on standard error and status 1: a script must
// never take a lost result for a success.
void exitOnStdoutFailure();

// The process is ending on a signal: what was gathered goes out, then
// nothing more is written to either output and exitNow ends with status 0 whatever it is given,
// so that a command cut short neither prints nor fails.
void beginSignalledExit();

// Ends the process at once without running static destructors: transport
// threads may still be alive and must not race against teardown. What was
// gathered goes out first.
[[noreturn]] void exitNow(int status);

}  // namespace base
