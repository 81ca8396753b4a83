#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A program on a pseudo-terminal of 120 x 40 cells, as a trader's terminal
// runs it. Every wait is bounded; the destructor kills and reaps a child
// that still runs.
class PtyChild {
 public:
  // term: the TERM the child sees; stdoutTo: a descriptor that becomes the
  // child's standard output instead of the terminal (-1: the terminal).
  explicit PtyChild(const std::vector<std::string>& args, const std::string& term = "xterm", int stdoutTo = -1);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }

  // Keys as the terminal would send them.
  void type(const std::string& keys);

  // Reads until the output after the last match holds text; 10 s at most.
  // The match moves past it, so a later wait looks only at newer output.
  bool waitFor(const std::string& text);
  // Reads what arrives within the milliseconds given.
  void drain(int milliseconds);

  // The exit status, or -1 when the child did not exit within 10 s.
  int exitStatus();

  // Everything the child wrote to the terminal, and what follows the last match.
  const std::string& seen() const { return seen_; }
  std::string unmatched() const { return seen_.substr(from_); }

 private:
  bool readSome(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool reaped_ = false;
  std::string seen_;
  size_t from_ = 0;
};

}  // namespace testsupport
