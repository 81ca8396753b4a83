#include "client/cli/terminal_reader.h"

#include <histedit.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "base/unicode.h"
#include "client/cli/completion.h"
#include "client/cli/display_width.h"
#include "client/cli/terminal.h"

namespace client::cli {
namespace {

std::string toMultibyte(const wchar_t* begin, const wchar_t* end) {
  std::string out;
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (const wchar_t* p = begin; p < end; ++p) {
    const size_t n = std::wcrtomb(buf, *p, &state);
    if (n == static_cast<size_t>(-1)) {
      state = {};
      out += '?';
      continue;
    }
    out.append(buf, n);
  }
  return out;
}

}  // namespace

TerminalReader::TerminalReader(const char* program, SymbolSource symbols) : symbols_(std::move(symbols)) {
  // libedit switches the terminal to raw mode while it edits; a signal that
  // ends the process then must put the terminal back.
  terminal_ = std::make_unique<Terminal>(::isatty(STDOUT_FILENO) == 1);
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
  if (terminal_->ownsScreen()) {
    el_set(el_, EL_GETCFN, &TerminalReader::readChar);
    el_set(el_, EL_ADDFN, "vo-complete", "complete the word at the cursor", &TerminalReader::complete);
    el_set(el_, EL_BIND, "^I", "vo-complete", nullptr);
  }
}

TerminalReader::~TerminalReader() {
  if (el_ != nullptr) el_end(el_);
  if (history_ != nullptr) history_end(history_);
}

TerminalReader& TerminalReader::of(editline* el) {
  void* self = nullptr;
  el_get(el, EL_CLIENTDATA, &self);
  return *static_cast<TerminalReader*>(self);
}

char* TerminalReader::promptOf(editline* el) {
  return const_cast<char*>(of(el).prompt_.c_str());
}

std::optional<std::string> TerminalReader::next(const std::string& prompt) {
  prompt_ = prompt;
  lastAmbiguous_.reset();
  int count = 0;
  if (terminal_->ownsScreen()) terminal_->beginEditing();
  // The editor's mode now, not at its first key inside el_gets, where a
  // signal's hand-back of the terminal could not be ordered against it.
  terminal_->enterEditorMode([this] { el_set(el_, EL_PREP_TERM, 1); });
  const char* text = el_gets(el_, &count);
  std::optional<std::string> line;
  if (text != nullptr && count > 0) line.emplace(text, static_cast<size_t>(count));
  if (terminal_->ownsScreen()) terminal_->endEditing(!line);
  if (!line) return std::nullopt;
  if (!line->empty() && line->back() == '\n') line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
  remember(*line);
  return line;
}

void TerminalReader::remember(const std::string& line) {
  const auto words = base::splitUnicodeFields(line);
  if (words.empty()) return;
  // An auth line holds the secret.
  if (base::toLowerUnicode(words.front()) == "auth") return;
  HistEvent event;
  history(history_, &event, H_ENTER, line.c_str());
}

int TerminalReader::readChar(editline* el, wchar_t* out) {
  TerminalReader& self = of(el);
  for (;;) {
    const Terminal::Wake wake = self.terminal_->wait();
    if (wake.continued) {
      // Back from a stop: the terminal was handed back in its own mode.
      self.terminal_->enterEditorMode([el] {
        el_set(el, EL_PREP_TERM, 0);
        el_set(el, EL_PREP_TERM, 1);
      });
    }
    if (wake.resized) el_resize(el);
    // Either may also have come before this line started: drawing the line
    // anew is right in both cases.
    if (wake.continued || wake.resized) self.drawAbove("");
    if (wake.text) self.drawAbove(self.terminal_->takeText());
    if (!wake.input) continue;
    // One character in the locale's encoding, byte by byte.
    std::mbstate_t state{};
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) return 0;
      const size_t used = std::mbrtowc(out, &byte, 1, &state);
      if (used == static_cast<size_t>(-2)) continue;
      if (used == static_cast<size_t>(-1)) *out = static_cast<unsigned char>(byte);
      return 1;
    }
  }
}

void TerminalReader::drawAbove(const std::string& text) {
  const LineInfoW* info = el_wline(el_);
  terminal_->drawAbove(displayWidth(prompt_) + displayWidth(info->buffer, info->cursor), text);
  el_set(el_, EL_REFRESH);
}

unsigned char TerminalReader::complete(editline* el, int) {
  TerminalReader& self = of(el);
  const LineInfoW* info = el_wline(el);
  const std::wstring line(info->buffer, info->lastchar);
  const std::string before = toMultibyte(info->buffer, info->cursor);
  const Completion completion = completeAt(before, self.symbols_ ? self.symbols_() : std::vector<std::string>{});
  const std::string replacement = completion.replacement();
  if (replacement != completion.word) {
    self.lastAmbiguous_.reset();
    const size_t typed = std::mbstowcs(nullptr, completion.word.c_str(), 0);
    if (typed != static_cast<size_t>(-1) && typed > 0) el_deletestr(el, static_cast<int>(typed));
    el_insertstr(el, replacement.c_str());
    return CC_REFRESH;
  }
  if (completion.candidates.size() < 2) return CC_REFRESH_BEEP;
  if (self.lastAmbiguous_ != line) {
    // The second Tab on the same undecided line lists the candidates.
    self.lastAmbiguous_ = line;
    return CC_REFRESH_BEEP;
  }
  self.drawAbove(inColumns(completion.candidates, Terminal::columns()));
  return CC_REFRESH;
}

}  // namespace client::cli
