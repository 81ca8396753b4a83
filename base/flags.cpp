/*
 * Holds a list of flag definitions and parses arguments against it. A parse first puts the
 * defaults in place, then walks the arguments from left to right, storing each value at once and
 * noting in set_ where it stood; an error therefore leaves the flags before it applied. wasSet and
 * valueSpots answer from those notes, so they need a parse first, and maskArgumentValues uses such
 * spots to blank the same bytes in argv.
 */
#include "base/flags.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/control_bytes.h"

namespace base {
namespace {

std::optional<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False") return false;
  return std::nullopt;
}

// Double-quoted with backslash escapes, as the usage shows defaults.
std::string quote(std::string_view text) {
  std::string out = "\"";
  size_t start = 0;
  // The extra step at text.size() flushes the run after the last quote or backslash.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '"' && text[i] != '\\') continue;
    // Control bytes in the run come out as \xNN; that backslash is not doubled, since it is added
    // after the split.
    appendShownText(out, text.substr(start, i - start));
    if (i < text.size()) {
      out += '\\';
      out += text[i];
    }
    start = i + 1;
  }
  out += '"';
  return out;
}

}  // namespace

void FlagSet::addString(std::string name, std::string* target, std::string defaultValue, std::string usage) {
  // The setter keeps the bare pointer, so the target must outlive every later parse.
  addValue(std::move(name), "string", std::move(defaultValue), std::move(usage), [target](const std::string& value) {
    *target = value;
    return Status();
  });
}

void FlagSet::addValue(std::string name, std::string valueName, std::string defaultValue, std::string usage,
                       Setter set) {
  Flag flag;
  flag.name = std::move(name);
  flag.set = std::move(set);
  flag.valueName = std::move(valueName);
  flag.defaultText = std::move(defaultValue);
  flag.usage = std::move(usage);
  flags_.push_back(std::move(flag));
}

void FlagSet::addBool(std::string name, bool* target, bool defaultValue, std::string usage) {
  Flag flag;
  flag.name = std::move(name);
  flag.isBool = true;
  flag.boolean = target;
  flag.defaultBool = defaultValue;
  flag.usage = std::move(usage);
  flags_.push_back(std::move(flag));
}

// The first definition of a name wins. The pointer leads into flags_, so adding a flag may
// invalidate it.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

FlagSet::Parsed FlagSet::take(Flag& flag, const std::string& value) {
  if (Status taken = flag.set(value); !taken) {
    return {Outcome::Error, "invalid value for flag -" + flag.name + ": " + taken.error().message};
  }
  return {};
}

FlagSet::Parsed FlagSet::parse(const std::vector<std::string>& args) {
  for (auto& flag : flags_) {
    if (flag.isBool) {
      *flag.boolean = flag.defaultBool;
    } else if (Parsed refused = take(flag, flag.defaultText); refused.outcome == Outcome::Error) {
      return refused;
    }
  }
  // Drops the notes of an earlier parse, so the same set can parse again.
  remaining_.clear();
  set_.clear();

  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" count as non-flags and end the flags too.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++i;
        break;
      }
    }
    // From here i is one past the flag itself, hence the i - 1 in the spots below.
    ++i;
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {Outcome::Error, "bad flag syntax: " + arg};
    }
    // Keeps "-name=" (an empty value) apart from "-name" (no value), which takes the next
    // argument.
    std::optional<std::string_view> value;
    // Only the first '=' splits, so "-name=a=b" has the value "a=b".
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    Flag* flag = find(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") return {Outcome::Help, {}};
      return {Outcome::Error, "flag provided but not defined: -" + std::string(name)};
    }
    if (flag->isBool) {
      // Noted before the value is parsed, so "-name=false" also counts as set.
      set_.emplace_back(flag->name, ValueSpot{i - 1, 0});
      if (!value) {
        *flag->boolean = true;
        continue;
      }
      const std::optional<bool> parsed = parseBool(*value);
      if (!parsed) {
        return {Outcome::Error, "invalid boolean value " + quote(*value) + " for -" + flag->name + ": parse error"};
      }
      *flag->boolean = *parsed;
      continue;
    }
    // The value ends the argument, so its start is the length less its own: "--key=abc" has 9
    // bytes, 3 of them value, which gives offset 6.
    ValueSpot spot{i - 1, arg.size() - (value ? value->size() : 0)};
    if (!value) {
      if (i == args.size()) return {Outcome::Error, "flag needs an argument: -" + flag->name};
      spot = ValueSpot{i, 0};
      // The next argument is taken whatever it looks like, even with a leading dash.
      value = args[i++];
    }
    set_.emplace_back(flag->name, spot);
    // The setter runs for each occurrence, so with addString the last one wins, while set_ keeps a
    // spot for each.
    if (Parsed refused = take(*flag, std::string(*value)); refused.outcome == Outcome::Error) return refused;
  }
  remaining_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::optional<std::string_view> FlagSet::writtenFlag(std::string_view word) const {
  // At most two dashes are skipped; a third stays in the name, as in parse.
  size_t dashes = 0;
  while (dashes < 2 && dashes < word.size() && word[dashes] == '-') ++dashes;
  if (dashes == 0) return std::nullopt;
  // Without '=' find gives npos and substr keeps the whole word. The result is a view into word
  // and lives no longer than its text.
  const std::string_view written = word.substr(0, word.find('='));
  const std::string_view name = written.substr(dashes);
  for (const auto& flag : flags_) {
    if (flag.name == name) return written;
  }
  return std::nullopt;
}

bool FlagSet::wasSet(std::string_view name) const {
  return std::any_of(set_.begin(), set_.end(), [&](const auto& entry) { return entry.first == name; });
}

std::vector<FlagSet::ValueSpot> FlagSet::valueSpots(std::string_view name) const {
  std::vector<ValueSpot> spots;
  for (const auto& [flag, spot] : set_) {
    if (flag == name) spots.push_back(spot);
  }
  return spots;
}

std::string FlagSet::usage(std::string_view program) const {
  // Stands outside the list because sorted holds pointers: it must live until the lines are
  // written.
  Flag help;
  std::vector<const Flag*> sorted;
  for (const auto& flag : flags_) sorted.push_back(&flag);
  if (helpUsage_) {
    help.name = "h";
    help.isBool = true;
    help.usage = *helpUsage_;
    sorted.push_back(&help);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (const Flag* flag : sorted) {
    std::string line = "  -" + flag->name;
    if (!flag->isBool) line += " " + flag->valueName;
    // A short bare name fits before the tab; anything longer gets its own line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag->usage) {
      line += c;
      // Lines up the further lines of a usage text under the first.
      if (c == '\n') line += "    \t";
    }
    if (flag->isBool && flag->defaultBool) line += " (default true)";
    if (!flag->isBool && !flag->defaultText.empty()) line += " (default " + quote(flag->defaultText) + ")";
    out += line;
    out += '\n';
  }
  return out;
}

void maskArgumentValues(const std::vector<FlagSet::ValueSpot>& spots, int argc, char** argv) {
  for (const auto& spot : spots) {
    const int index = static_cast<int>(spot.arg) + 1;  // argv[0] is the program
    if (index >= argc) continue;
    char* arg = argv[index];
    const size_t length = std::strlen(arg);
    // An empty value, as in "-name=", starts at the terminator: there is nothing to mask, and a
    // '*' would overwrite that end.
    if (spot.offset >= length) continue;
    arg[spot.offset] = '*';
    // Zeroes the rest so that neither the value nor its length remains: "--key=abc" becomes
    // "--key=*" and two zero bytes.
    std::memset(arg + spot.offset + 1, 0, length - spot.offset - 1);
  }
}

}  // namespace base
