#include "client/cli/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/unicode.h"
#include "client/cli/book_push_lines.h"
#include "client/cli/line_reader.h"
#include "client/cli/market_symbols.h"
#include "client/cli/shell_output.h"
#include "client/cli/terminal_reader.h"
#include "client/ws/ws_client.h"

namespace client::cli {

namespace {

void show(const Command& command, const Outcome& outcome, ShellOutput& out) {
  switch (outcome.kind) {
    case Outcome::Kind::Refused:
    case Outcome::Kind::Unavailable:
    case Outcome::Kind::Line:
      return out.line(outcome.text);
    case Outcome::Kind::Failed:
      return out.line(std::string(command.shellFailure) + outcome.text);
    case Outcome::Kind::Result:
      if (!outcome.text.empty()) return out.line(outcome.text);
      return out.message(outcome.result);
    case Outcome::Kind::Nothing:
      return;
  }
}

// Runs one command line; false when the shell is to end.
bool run(core::ClientManager& manager, const std::vector<std::string>& words, ShellOutput& out) {
  const std::string word = base::toLowerUnicode(words[0]);
  const Command* command = findCommand(commandTable(), word, FrontEnd::Shell);
  if (!command) {
    out.line("Unknown command: " + word + ". Type 'help' for commands.");
    return true;
  }
  const Outcome outcome = runCall(*command, Call{manager, words, FrontEnd::Shell});
  show(*command, outcome, out);
  return !outcome.endsShell;
}

// Standard input as lines, each read after its prompt is shown; what the
// last command printed leaves together with the prompt.
class Input {
 public:
  Input(ShellOutput& out, core::ClientManager& manager) : out_(out) {
    if (::isatty(0) != 1) {
      // Someone watching a terminal sees each answer as it comes.
      gather_ = ::isatty(1) != 1;
      // A file never loses its reader: no need to ask after every command.
      struct stat out {};
      readerMayGo_ = ::fstat(1, &out) != 0 || !S_ISREG(out.st_mode);
      return;
    }
    terminal_ = std::make_unique<TerminalReader>("vo-roziro", lazyMarketSymbols(manager));
    if (!terminal_->ok()) terminal_.reset();
  }

  std::optional<std::string> next(const std::string& prompt) {
    if (terminal_) {
      out_.flush();
      return terminal_->next(prompt);
    }
    // Lines already read run at once, so their answers may leave
    // together; before the reader blocks everything goes out, and so it
    // does once the reader of the answers has gone: the failed write then
    // ends the shell before another command runs unseen.
    if (gather_ && pipe_.ready() && !(readerMayGo_ && base::standardOutputGone())) {
      out_.gather(prompt);
    } else {
      out_.flush(prompt);
      base::flushGathered();
    }
    return pipe_.next();
  }

  bool tooLong() const { return !terminal_ && pipe_.tooLong(); }

 private:
  ShellOutput& out_;
  LineReader pipe_{0};
  bool gather_ = false;
  bool readerMayGo_ = true;
  std::unique_ptr<TerminalReader> terminal_;
};

}  // namespace

int runInteractive(core::ClientManager& manager) {
  ShellOutput out;
  Input input(out, manager);
  showBookPushesOnTerminal(manager);
  out.line("QV DEX Trading Client [" + activeProtocol(manager) + "] - Type 'help' for commands");
  std::string prompt = "> ";
  while (auto line = input.next(prompt)) {
    // No words: the line is blank (white space only).
    const std::vector<std::string> words = base::splitUnicodeFields(*line);
    if (words.empty()) {
      prompt = "> ";
      continue;
    }
    if (!run(manager, words, out)) break;
    prompt = "[" + activeProtocol(manager) + "]> ";
  }
  out.flush();
  base::flushGathered();
  // A script cut short must not look like one that ran to its end.
  if (input.tooLong()) {
    base::writeErr("Error: input line too long (over 65535 bytes); the rest of the input was not read\n");
    return 1;
  }
  return 0;
}

}  // namespace client::cli
