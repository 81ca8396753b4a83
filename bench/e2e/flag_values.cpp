/*
 * Turns a command line into a map of text values and a list of remaining arguments. The
 * constructor registers the names with a base::FlagSet, parses once and keeps only what was given,
 * so a later lookup can tell an absent flag from an empty one and use its own fallback. Integers
 * are checked only when number() asks for them.
 */
#include "bench/e2e/flag_values.h"

#include <charconv>

#include "base/flags.h"
#include "base/output.h"

namespace bench {

FlagValues::FlagValues(int argc, char** argv, const std::vector<std::string_view>& known,
                       const std::vector<std::string_view>& switches) {
  base::FlagSet flags;
  std::map<std::string, std::string, std::less<>> parsed;
  for (std::string_view name : known) {
    const std::string key(name);
    // The address must hold until parse() fills it: map nodes stay put as further names are
    // inserted.
    flags.addString(key, &parsed[key], "", "");
  }
  std::map<std::string, bool, std::less<>> set;
  for (std::string_view name : switches) {
    const std::string key(name);
    flags.addBool(key, &set[key], false, "");
  }
  const std::string program = argc > 0 ? argv[0] : "bench";
  const auto outcome = flags.parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (outcome.outcome) {
    case base::FlagSet::Outcome::Parsed:
      break;
    case base::FlagSet::Outcome::Help:
      base::writeErr(flags.usage(program));
      base::exitNow(0);
    case base::FlagSet::Outcome::Error:
      base::writeErr(outcome.error + "\n" + flags.usage(program));
      base::exitNow(2);
  }
  for (auto& [name, value] : parsed) {
    if (flags.wasSet(name)) values_.emplace(name, std::move(value));
  }
  for (auto& [name, on] : set) {
    // A switch that ends up false is not stored, so has() reports it as absent.
    if (on) values_.emplace(name, "true");
  }
  rest_ = flags.remaining();
}

std::string FlagValues::text(std::string_view name, std::string_view fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string(fallback) : it->second;
}

int64_t FlagValues::number(std::string_view name, int64_t fallback) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  int64_t value = 0;
  const std::string& s = it->second;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Text such as 12x converts to 12 without an error, so the end must be checked too.
  if (ec != std::errc() || end != s.data() + s.size()) {
    base::writeErr("-" + std::string(name) + " needs an integer: " + s + "\n");
    base::exitNow(2);
  }
  return value;
}

}  // namespace bench
