#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/output.h"

namespace client::cli {

// The terminal a line editor works on, owned by one object: the mode it
// was found in (put back on a stop and at an exit by signal), the editor's
// switches into its own mode, and, when standard output is a terminal too,
// the screen: text that other threads print while a line is edited is
// queued to be drawn above it, and the terminal's signals (a resize, a
// continue after a stop) wake the editor through a pipe. Signal handlers
// and writing threads only queue and wake; all drawing happens on the
// editor's thread. One instance at a time.
class Terminal final : public base::OutputDiverter {
 public:
  struct Wake {
    bool input = false;      // standard input is readable
    bool text = false;       // takeText has something
    bool resized = false;    // SIGWINCH
    bool continued = false;  // SIGCONT after a stop
  };

  // Remembers the mode of standard input; ownScreen asks for the screen.
  explicit Terminal(bool ownScreen);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Whether the screen is this object's (asked for, and set up).
  bool ownsScreen() const { return wakeRead_ >= 0; }

  // Runs switchMode, which puts the terminal into the editor's mode, unless
  // the terminal has been given back to end the process; then it never
  // returns. Every such switch goes through here, or one racing the signal
  // would leave the terminal in the editor's mode after the exit.
  void enterEditorMode(const std::function<void()>& switchMode);

  // Between these two a line is being edited: standard output (and
  // standard error when it is a terminal) of every thread is queued here
  // instead of written, and an exit by signal ends the line. endEditing
  // ends the line itself when the input ended, then writes out what is
  // still queued, in order. Only with the screen.
  void beginEditing();
  void endEditing(bool inputEnded);

  // Blocks until standard input is readable or something was queued.
  Wake wait();
  // The text queued since the last call, in the order it was written.
  std::string takeText();

  // The redraw: clears the edited line, whose cursor stands cursorColumn
  // columns after the start of the prompt, and writes text in its place,
  // for the editor to draw its line again below it.
  void drawAbove(int cursorColumn, const std::string& text) const;
  // The width of the screen, 80 when it cannot be told.
  static int columns();

  // For the signal task ending the process: puts the terminal back as it
  // was found and ends an edited line. From then on the editor's mode is
  // never entered again. Does nothing when no Terminal is alive.
  static void restoreForExit();

 private:
  bool divert(int fd, std::string_view text) override;
  static void onSignal(int sig);
  void onSignalHere(int sig);
  void installHandler(int sig);
  void wake() const;
  void giveBack();

  // The process-wide reference to the live Terminal, the one piece of state
  // outside it: the signal handlers and the signal task have no other way
  // to it. Zero when none is alive; the low bit is set while a handler has
  // it lent, and its destruction waits for it to come back.
  static std::atomic<std::uintptr_t> live_;
  static Terminal* lend();
  static void giveBackLent(Terminal* self);
  static Terminal* takeForGood();

  termios found_{};
  bool foundSaved_ = false;
  bool errIsTerminal_ = false;

  // The editor's switches into its own mode and the hand-back for the exit
  // take turns: once given back, nothing may switch it again.
  base::Mutex modeMu_;
  bool givenBack_ VO_GUARDED_BY(modeMu_) = false;
  std::atomic<bool> lineOpen_{false};

  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> resized_{false};
  std::atomic<bool> continued_{false};

  // Queued text; editing_ tells whether writes are queued at all, and both
  // change under the mutex so that nothing slips between the queue and a
  // direct write.
  base::Mutex queueMu_;
  std::condition_variable_any queueDrained_;
  bool editing_ VO_GUARDED_BY(queueMu_) = false;
  std::thread::id editor_ VO_GUARDED_BY(queueMu_);
  std::string queued_ VO_GUARDED_BY(queueMu_);
};

}  // namespace client::cli
