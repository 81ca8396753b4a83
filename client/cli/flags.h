#pragma once

#include <string>
#include <string_view>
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
