#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace client::cli {

// What Tab can put in place of the word under the cursor.
struct Completion {
  std::string word;                     // the partial word before the cursor
  std::vector<std::string> candidates;  // sorted; empty when nothing fits
  // The longest text that every candidate starts with (the only candidate
  // followed by a blank when there is just one).
  std::string replacement() const;
};

// The words that fit at the cursor, given the line's text before it: the
// command words first, then per command the arguments that have a fixed
// set of values (protocol, side, order type) and the market symbols known.
// Matching ignores letter case, as the shell does for command words.
Completion completeAt(std::string_view beforeCursor, const std::vector<std::string>& symbols);

// The candidates as readline lists them: columns as wide as the widest
// candidate and two blanks, as many as fit in the terminal's width without
// filling its last cell, sorted down each column and then across; one
// line feed after each row.
std::string inColumns(const std::vector<std::string>& candidates, int terminalWidth);

}  // namespace client::cli
