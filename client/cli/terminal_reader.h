#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct editline;
struct history;

namespace client::cli {

class Terminal;

// Line editing and in-memory history for a shell whose input is a
// terminal. Piped input never comes here: it keeps the exact line rules
// of LineReader.
//
// When standard output is a terminal too, the editor also completes words
// with Tab, draws what other threads print above the edited line, follows
// resizes and stops, and ends the line when the input ends. Otherwise it
// edits exactly as a plain libedit session does.
class TerminalReader {
 public:
  using SymbolSource = std::function<std::vector<std::string>()>;

  TerminalReader(const char* program, SymbolSource symbols);
  ~TerminalReader();
  TerminalReader(const TerminalReader&) = delete;
  TerminalReader& operator=(const TerminalReader&) = delete;

  // False when the terminal could not be set up for editing.
  bool ok() const { return el_ != nullptr && history_ != nullptr; }

  // Shows the prompt and reads one edited line; nothing at end of input.
  std::optional<std::string> next(const std::string& prompt);

 private:
  static TerminalReader& of(editline* el);
  static char* promptOf(editline* el);
  static int readChar(editline* el, wchar_t* out);
  static unsigned char complete(editline* el, int key);

  // Clears the edited line from the screen, writes text in its place and
  // draws the prompt and the line again below it.
  void drawAbove(const std::string& text);
  void remember(const std::string& line);

  editline* el_ = nullptr;
  history* history_ = nullptr;
  std::string prompt_;
  SymbolSource symbols_;
  std::unique_ptr<Terminal> terminal_;
  std::optional<std::wstring> lastAmbiguous_;  // the line at the last Tab that could not decide
};

}  // namespace client::cli
