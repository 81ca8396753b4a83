#include "client/cli/terminal_reader.h"

#include <histedit.h>

#include <cstdio>

#include "base/unicode.h"
#include "client/cli/signal_task.h"

namespace cli {

TerminalReader::TerminalReader(const char* program) {
  // libedit switches the terminal to raw mode while it edits; a signal that
  // ends the process then must put the terminal back.
  restoreTerminalAtSignal(0);
  el_ = el_init(program, stdin, stdout, stderr);
  history_ = history_init();
  if (!ok()) return;
  HistEvent event;
  history(history_, &event, H_SETSIZE, 500);
  history(history_, &event, H_SETUNIQUE, 1);
  el_set(el_, EL_CLIENTDATA, this);
  el_set(el_, EL_PROMPT, &TerminalReader::promptOf);
  el_set(el_, EL_EDITOR, "emacs");
  el_set(el_, EL_HIST, history, history_);
}

TerminalReader::~TerminalReader() {
  if (el_ != nullptr) el_end(el_);
  if (history_ != nullptr) history_end(history_);
}

char* TerminalReader::promptOf(editline* el) {
  void* self = nullptr;
  el_get(el, EL_CLIENTDATA, &self);
  return const_cast<char*>(static_cast<TerminalReader*>(self)->prompt_.c_str());
}

std::optional<std::string> TerminalReader::next(const std::string& prompt) {
  prompt_ = prompt;
  int count = 0;
  const char* text = el_gets(el_, &count);
  if (text == nullptr || count <= 0) return std::nullopt;
  std::string line(text, static_cast<size_t>(count));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!base::trimUnicodeSpace(line).empty()) {
    HistEvent event;
    history(history_, &event, H_ENTER, line.c_str());
  }
  return line;
}

}  // namespace cli
