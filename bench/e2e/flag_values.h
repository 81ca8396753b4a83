#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The command line of a benchmark tool, parsed by base::FlagSet: text
// flags of the known names, then what follows them (after "--"). Each use
// gives its own default, as one tool's modes differ in theirs. The tools
// are driven by bench/run only, so a bad command line simply ends the
// program with status 2.
class FlagValues {
 public:
  FlagValues(int argc, char** argv, const std::vector<std::string_view>& known,
             const std::vector<std::string_view>& switches = {});

  std::string text(std::string_view name, std::string_view fallback) const;
  int64_t number(std::string_view name, int64_t fallback) const;
  // A text flag given, or a switch set.
  bool has(std::string_view name) const { return values_.count(name) != 0; }
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;  // the flags given
  std::vector<std::string> rest_;
};

}  // namespace bench
