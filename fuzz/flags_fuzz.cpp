// Fuzzes the flag parser with the client's and the node's flags: the input
// is split at NUL bytes into arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/cli/flags.h"
#include "node/main/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  client::cli::FlagSet flags;
  client::cli::Options options;
  client::cli::defineClientFlags(flags, options);
  const client::cli::FlagSet::Parsed result = flags.parse(args);
  if (result.outcome == client::cli::FlagSet::Outcome::Error && result.error.empty()) std::abort();
  if (result.outcome == client::cli::FlagSet::Outcome::Parsed) {
    // What is left is always a tail of the arguments.
    const auto& rest = flags.remaining();
    if (rest.size() > args.size()) std::abort();
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] != args[args.size() - rest.size() + i]) std::abort();
    }
  }
  if (result.outcome == client::cli::FlagSet::Outcome::Parsed) {
    // The last place a value of -secret was taken from holds the value
    // itself: that is what gets wiped from the process list.
    const auto spots = flags.valueSpots("secret");
    if (flags.wasSet("secret") != !spots.empty()) std::abort();
    for (const auto& spot : spots) {
      if (spot.arg >= args.size() || spot.offset > args[spot.arg].size()) std::abort();
    }
    if (!spots.empty() && args[spots.back().arg].substr(spots.back().offset) != options.secret) std::abort();
  }
  if (result.outcome == client::cli::FlagSet::Outcome::Parsed) {
    // A word named as a flag is named by a prefix of itself.
    for (const auto& word : args) {
      if (auto written = flags.writtenFlag(word); written && !word.starts_with(*written)) std::abort();
    }
    options.args = flags.remaining();
    (void)client::cli::flagMisuse(flags, options);
  }
  (void)flags.usage(args[0]);

  const auto node = node::main::parseNodeFlags(args, nullptr, nullptr);
  if (!node && node.error().message.empty()) std::abort();
  if (node && !node->help && (node->markets.empty() || node->key.empty() != node->secret.empty())) std::abort();
  return 0;
}
