/*
 * Works out what Tab offers and how the offers are listed. completeAt splits the text before the
 * cursor into finished words and a partial one, picks the command names or the values of the
 * current argument, and keeps those that begin with the partial word. replacement then gives the
 * text to insert, and inColumns lays out the candidates for display.
 */
#include "client/cli/completion.h"

#include <algorithm>

#include "base/unicode.h"
#include "client/cli/commands.h"
#include "client/cli/display_width.h"

namespace client::cli {
namespace {

using Words = std::vector<std::string>;

Words commandWords() {
  Words words;
  for (const Command& command : commandTable()) words.emplace_back(command.name);
  return words;
}

// The values that fit argument `index` (1 = the first after the command);
// none for an argument that takes any word.
Words argumentValues(const std::string& word, size_t index, const Words& symbols) {
  const Command* command = findCommand(commandTable(), word, FrontEnd::Shell);
  // An index past the last argument offers nothing; it must be at least 1 because of the
  // subtraction below.
  if (command == nullptr || index > command->args.size()) return {};
  const Arg arg = command->args[index - 1];
  if (arg == Arg::Symbol) return symbols;
  const auto values = fixedValues(arg);
  return Words(values.begin(), values.end());
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string Completion::replacement() const {
  if (candidates.empty()) return word;
  if (candidates.size() == 1) return candidates.front() + " ";
  std::string common = candidates.front();
  for (const auto& candidate : candidates) {
    size_t n = 0;
    while (n < common.size() && n < candidate.size() && common[n] == candidate[n]) ++n;
    // Each candidate can only shorten the common part: "stop" and "stop_limit" leave "stop".
    common.resize(n);
  }
  // A shorter common part than what was typed (letters in other case) keeps the typed word.
  return common.size() >= word.size() ? common : word;
}

Completion completeAt(std::string_view beforeCursor, const std::vector<std::string>& symbols) {
  // After a blank the partial word is empty and every value fits. For "switch g" it is "g", with
  // one word before it, hence argument 1.
  size_t start = beforeCursor.size();
  while (start > 0 && !isBlank(beforeCursor[start - 1])) --start;
  Completion completion;
  completion.word = std::string(beforeCursor.substr(start));
  const Words before = base::splitUnicodeFields(beforeCursor.substr(0, start));
  static const Words kCommands = commandWords();
  const Words values =
      before.empty() ? kCommands : argumentValues(base::toLowerUnicode(before.front()), before.size(), symbols);
  const std::string typed = base::toLowerUnicode(completion.word);
  for (const auto& value : values) {
    if (base::toLowerUnicode(value).starts_with(typed)) completion.candidates.push_back(value);
  }
  // Neither the table nor the caller's symbols need be in sorted order.
  std::sort(completion.candidates.begin(), completion.candidates.end());
  return completion;
}

std::string inColumns(const std::vector<std::string>& candidates, int terminalWidth) {
  if (candidates.empty()) return {};
  std::vector<int> widths;
  int widest = 0;
  for (const auto& candidate : candidates) {
    widths.push_back(displayWidth(candidate));
    widest = std::max(widest, widths.back());
  }
  const int columnWidth = widest + 2;
  int columns = terminalWidth / columnWidth;
  // A row that ends in the last cell would wrap on many terminals.
  if (columns > 1 && columns * columnWidth == terminalWidth) --columns;
  // A terminal narrower than one column gives 0, which would divide by zero below.
  columns = std::max(columns, 1);
  const size_t count = candidates.size();
  // Rounds up: 10 candidates in 4 columns need 3 rows.
  const size_t rows = (count + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
  std::string out;
  for (size_t row = 0; row < rows; ++row) {
    // Neighbours in a row are `rows` apart, so the order runs down the columns.
    for (size_t at = row; at < count; at += rows) {
      out += candidates[at];
      // No blanks after the last name of a row.
      if (at + rows < count) out.append(static_cast<size_t>(std::max(columnWidth - widths[at], 1)), ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace client::cli
