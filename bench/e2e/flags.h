#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// "-name value" pairs up to "--"; what follows "--" is rest(). The
// benchmark tools are driven by bench/run only, so a bad command line
// simply ends the program with status 2.
class Flags {
 public:
  Flags(int argc, char** argv, std::vector<std::string_view> known);

  std::string text(std::string_view name, std::string_view fallback) const;
  int64_t number(std::string_view name, int64_t fallback) const;
  bool has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> rest_;
};

// Prints "<program>: <message>" on standard error and ends with status 1.
[[noreturn]] void fail(std::string_view message);

}  // namespace bench
