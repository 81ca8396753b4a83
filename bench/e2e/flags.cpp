/*
 * Walks argv once, pairing each dash-prefixed name with the argument after it, and keeps values as
 * text until number() converts them. A malformed command line or integer goes through usage(),
 * which ends with status 2, while fail() ends with 1.
 */
#include "bench/e2e/flags.h"

#include <algorithm>
#include <charconv>

#include "base/output.h"

namespace bench {

namespace {

[[noreturn]] void usage(std::string_view message) {
  base::writeErr(std::string(message) + "\n");
  base::exitNow(2);
}

}  // namespace

Flags::Flags(int argc, char** argv, std::vector<std::string_view> known) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') usage("unexpected argument: " + std::string(arg));
    std::string_view name = arg.substr(1);
    if (std::find(known.begin(), known.end(), name) == known.end()) usage("unknown flag: " + std::string(arg));
    if (i + 1 >= argc) usage("flag needs a value: " + std::string(arg));
    // The next argument is taken as it stands, even with a leading dash, so a negative number
    // works; a repeated flag keeps its last value.
    values_[std::string(name)] = argv[++i];
  }
  for (; i < argc; ++i) rest_.emplace_back(argv[i]);
}

std::string Flags::text(std::string_view name, std::string_view fallback) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? std::string(fallback) : it->second;
}

int64_t Flags::number(std::string_view name, int64_t fallback) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end()) return fallback;
  int64_t value = 0;
  const std::string& s = it->second;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // For 12x, ec is clear and only the end check catches the x.
  if (ec != std::errc() || end != s.data() + s.size()) usage("-" + std::string(name) + " needs an integer: " + s);
  return value;
}

void fail(std::string_view message) {
  base::writeErr(std::string(message) + "\n");
  base::exitNow(1);
}

}  // namespace bench
