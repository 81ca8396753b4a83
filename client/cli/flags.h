#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// A small command-line flag set: one or two leading dashes, text values
// after '=' or as the next argument, boolean flags only with '=', parsing
// stops at the first non-flag, a lone "--" ends the flags and is dropped.
class FlagSet {
 public:
  enum class Outcome { Parsed, Help, Error };

  struct Result {
    Outcome outcome = Outcome::Parsed;
    std::string error;  // the parser's error line (no line feed) for Error
  };

  void addString(std::string name, std::string* target, std::string defaultValue, std::string usage);
  void addBool(std::string name, bool* target, bool defaultValue, std::string usage);

  // Sets the targets to their defaults, then parses args (the program name
  // excluded). On Parsed, remaining() holds the arguments after the flags.
  Result parse(const std::vector<std::string>& args);

  const std::vector<std::string>& remaining() const { return remaining_; }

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
    std::string* text = nullptr;
    bool* boolean = nullptr;
    std::string defaultText;
    bool defaultBool = false;
    std::string usage;
  };

  Flag* find(std::string_view name);

  std::vector<Flag> flags_;
  std::vector<std::string> remaining_;
  std::vector<std::pair<std::string, ValueSpot>> set_;  // in parse order; booleans with offset 0
};

// The client's own flags.
struct Options {
  std::string protocol;
  std::string wsUrl;
  std::string grpcAddr;
  std::string key;
  std::string secret;
  bool interactive = false;
  bool verbose = false;
  std::vector<std::string> args;  // the command and its arguments
};

void defineClientFlags(FlagSet& flags, Options& options);

}  // namespace cli
