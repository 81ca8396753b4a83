#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base {

// A small command-line flag set: one or two leading dashes, text values
// after '=' or as the next argument, boolean flags only with '=', parsing
// stops at the first non-flag, a lone "--" ends the flags and is dropped.
// "-h" and "-help" ask for the usage unless a flag of that name is defined.
class FlagSet {
 public:
  enum class Outcome { Parsed, Help, Error };

  struct Parsed {
    Outcome outcome = Outcome::Parsed;
    std::string error;  // the parser's error line (no line feed) for Error
  };

  // Takes a text flag's value; an error ends the parse with
  // "invalid value for flag -NAME: " and its message.
  using Setter = std::function<Status(const std::string&)>;

  void addString(std::string name, std::string* target, std::string defaultValue, std::string usage);
  void addBool(std::string name, bool* target, bool defaultValue, std::string usage);
  // A text flag whose value goes through set, the default too at the start
  // of every parse; valueName stands after the flag in the usage.
  void addValue(std::string name, std::string valueName, std::string defaultValue, std::string usage, Setter set);

  // Lists "-h" with this text in the usage (it is left out otherwise).
  void describeHelp(std::string usage) { helpUsage_ = std::move(usage); }

  // Sets the targets to their defaults, then parses args (the program name
  // excluded). On Outcome::Parsed, remaining() holds the arguments after the flags.
  Parsed parse(const std::vector<std::string>& args);

  const std::vector<std::string>& remaining() const { return remaining_; }

  // When word is one of the defined flags in any form the parser takes
  // ("-name", "--name", "-name=value", "--name=value"): the flag as written,
  // without its value ("--name").
  std::optional<std::string_view> writtenFlag(std::string_view word) const;

  // Whether the last parse set the flag from the arguments.
  bool wasSet(std::string_view name) const;

  // Where a text flag's value stands in the arguments: args[arg] from byte
  // offset on (after the '=' of "-name=value", or the whole next argument).
  struct ValueSpot {
    size_t arg = 0;
    size_t offset = 0;
  };
  // Every place the last parse took a value of the flag from.
  std::vector<ValueSpot> valueSpots(std::string_view name) const;

  // "Usage of <program>:" and every flag in ascending name order.
  std::string usage(std::string_view program) const;

 private:
  struct Flag {
    std::string name;
    bool isBool = false;
    Setter set;
    bool* boolean = nullptr;
    std::string valueName;
    std::string defaultText;
    bool defaultBool = false;
    std::string usage;
  };

  Flag* find(std::string_view name);
  static Parsed take(Flag& flag, const std::string& value);

  std::vector<Flag> flags_;
  std::optional<std::string> helpUsage_;
  std::vector<std::string> remaining_;
  std::vector<std::pair<std::string, ValueSpot>> set_;  // in parse order; booleans with offset 0
};

// Overwrites the values at spots in the process's own argument memory
// (argv of main, args[i] being argv[i + 1]), so that the process list
// (/proc/PID/cmdline, ps) no longer shows them. A value reads back as "*":
// a program that takes over the process with these arguments still sees
// that one was given.
void maskArgumentValues(const std::vector<FlagSet::ValueSpot>& spots, int argc, char** argv);

}  // namespace base
