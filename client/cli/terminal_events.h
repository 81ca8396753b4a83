#pragma once

#include <string>

namespace cli {

// What a line editor on a terminal waits for besides keys: text that other
// threads print while the user edits (to be drawn above the edited line),
// and the terminal's signals (a resize, a continue after a stop). Signal
// handlers and writing threads only queue and wake the editor through a
// pipe; all drawing happens on the editor's thread. One instance at a time.
class TerminalEvents {
 public:
  struct Wake {
    bool input = false;      // standard input is readable
    bool text = false;       // takeText has something
    bool resized = false;    // SIGWINCH
    bool continued = false;  // SIGCONT after a stop
  };

  TerminalEvents();
  ~TerminalEvents();
  TerminalEvents(const TerminalEvents&) = delete;
  TerminalEvents& operator=(const TerminalEvents&) = delete;

  bool ok() const { return wakeRead_ >= 0; }

  // Between these two, standard output (and standard error when it is a
  // terminal) of every thread is queued here instead of written. endEditing
  // writes out what is still queued, in order.
  void beginEditing();
  void endEditing();

  // Blocks until standard input is readable or something was queued.
  Wake wait();
  // The text queued since the last call, in the order it was written.
  std::string takeText();

 private:
  static bool divert(int fd, std::string_view text);
  static void onSignal(int sig);
  void wake();

  int wakeRead_ = -1;
  int wakeWrite_ = -1;
};

}  // namespace cli
