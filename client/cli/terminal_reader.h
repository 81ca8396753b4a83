#pragma once

#include <optional>
#include <string>

struct editline;
struct history;

namespace cli {

// Line editing and in-memory history for a shell whose input is a
// terminal. Piped input never comes here: it keeps the exact line rules
// of LineReader.
class TerminalReader {
 public:
  explicit TerminalReader(const char* program);
  ~TerminalReader();
  TerminalReader(const TerminalReader&) = delete;
  TerminalReader& operator=(const TerminalReader&) = delete;

  // False when the terminal could not be set up for editing.
  bool ok() const { return el_ != nullptr && history_ != nullptr; }

  // Shows the prompt and reads one edited line; nothing at end of input.
  std::optional<std::string> next(const std::string& prompt);

 private:
  static char* promptOf(editline* el);

  editline* el_ = nullptr;
  history* history_ = nullptr;
  std::string prompt_;
};

}  // namespace cli
