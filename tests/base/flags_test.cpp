/*
 * Feeds FlagSet literal argument lists and compares the outcome, the error text, the values stored
 * and the arguments left over. The definitions hold pointers to the caller's variables, so a parse
 * writes straight into an Options that must still be alive. Most tests are tables sharing define,
 * and a fresh FlagSet per row keeps one row's values out of the next.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using base::FlagSet;
using Outcome = FlagSet::Outcome;

// What a program's flags fill in: text flags with and without a default,
// two booleans, and what is left after the flags.
struct Options {
  std::string protocol;
  std::string key;
  std::string secret;
  bool interactive = false;
  bool verbose = false;
  Args args;
};

void define(FlagSet& flags, Options& options) {
  flags.addString("protocol", &options.protocol, "ws", "Protocol");
  flags.addString("key", &options.key, "", "Key");
  flags.addString("secret", &options.secret, "", "Secret");
  flags.addBool("i", &options.interactive, false, "Interactive");
  flags.addBool("v", &options.verbose, false, "Verbose");
}

struct Parsed {
  FlagSet::Parsed result;
  Options options;
};

// Parses with a FlagSet of its own. The flags point into out.options, so out is declared before
// parsing and stays in place until the values are written.
Parsed parse(const Args& args) {
  FlagSet flags;
  Parsed out;
  define(flags, out.options);
  out.result = flags.parse(args);
  // Copied out here because the FlagSet ends with this function.
  out.options.args = flags.remaining();
  return out;
}

// Reuses one FlagSet for two parses. The second, with no arguments, must undo the first: protocol
// goes from grpc back to ws, the key is emptied and no longer counts as set.
TEST(Flags, EveryParseStartsFromTheDefaults) {
  FlagSet flags;
  Options options;
  define(flags, options);
  ASSERT_EQ(flags.parse({"-protocol", "grpc", "-v", "-key=k"}).outcome, Outcome::Parsed);
  ASSERT_EQ(flags.parse({}).outcome, Outcome::Parsed);
  EXPECT_EQ(options.protocol, "ws");
  EXPECT_EQ(options.key, "");
  EXPECT_FALSE(options.verbose);
  EXPECT_FALSE(flags.wasSet("key"));
  EXPECT_TRUE(flags.remaining().empty());
}

// Covers one or two dashes, values after = or in the next argument, and where the flags end. Only
// the first = separates, so -protocol=a=b stores a=b.
TEST(Flags, Syntax) {
  struct Case {
    Args args;
    std::string protocol;
    bool verbose;
    bool interactive;
    Args rest;
  };
  // A lone - is an ordinary argument and stays in the rest, while the first -- ends the flags and
  // is removed: -v -- -- leaves a single --.
  const Case cases[] = {
      {{"-protocol", "grpc"}, "grpc", false, false, {}},
      {{"--protocol", "grpc"}, "grpc", false, false, {}},
      {{"-protocol=grpc"}, "grpc", false, false, {}},
      {{"--protocol=grpc"}, "grpc", false, false, {}},
      {{"-protocol="}, "", false, false, {}},
      {{"-protocol=a=b"}, "a=b", false, false, {}},
      {{"-protocol", "-v"}, "-v", false, false, {}},  // a text flag takes the next argument whatever it is
      {{"-protocol", "x", "-protocol", "grpc"}, "grpc", false, false, {}},  // last value wins
      {{"-v", "get_orders"}, "ws", true, false, {"get_orders"}},
      {{"-v", "true"}, "ws", true, false, {"true"}},  // a boolean never takes the next argument
      {{"-v=false", "-i=1"}, "ws", false, true, {}},
      {{"-v", "-v=0"}, "ws", false, false, {}},
      {{"get_orders", "-v"}, "ws", false, false, {"get_orders", "-v"}},  // flags end at the first non-flag
      {{"-", "-v"}, "ws", false, false, {"-", "-v"}},
      {{"--", "-v", "x"}, "ws", false, false, {"-v", "x"}},
      {{"-v", "--", "--"}, "ws", true, false, {"--"}},
      {{"", "-v"}, "ws", false, false, {"", "-v"}},
      {{"-i", "place_order", "a"}, "ws", false, true, {"place_order", "a"}},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    // The printed argument list identifies the failing row, since the rows share these checks.
    const std::string where = ::testing::PrintToString(c.args);
    ASSERT_EQ(p.result.outcome, Outcome::Parsed) << where << ": " << p.result.error;
    EXPECT_EQ(p.options.protocol, c.protocol) << where;
    EXPECT_EQ(p.options.verbose, c.verbose) << where;
    EXPECT_EQ(p.options.interactive, c.interactive) << where;
    EXPECT_EQ(p.options.args, c.rest) << where;
  }
}

// A spot is the argument's index and the offset in it where the value begins. In --secret=s3 the
// value follows nine characters, giving {0, 9}; a value in an argument of its own has offset 0.
TEST(Flags, WhereEachValueWasTaken) {
  using Spots = std::vector<std::pair<size_t, size_t>>;  // argument, offset
  const struct {
    Args args;
    Spots secret;
    bool keySet;
  } cases[] = {
      {{"-secret", "s3"}, {{1, 0}}, false},
      {{"--secret=s3", "-key", "k"}, {{0, 9}}, true},
      {{"-secret=", "-secret", "x", "cmd", "-secret", "y"}, {{0, 8}, {2, 0}}, false},  // after the command: an argument
      {{"-key=", "-v"}, {}, true},
  };
  for (const auto& c : cases) {
    FlagSet flags;
    Options options;
    define(flags, options);
    ASSERT_EQ(flags.parse(c.args).outcome, Outcome::Parsed);
    Spots spots;
    // A repeated flag yields one spot per occurrence, in command-line order, though only the last
    // value is kept.
    for (const auto& spot : flags.valueSpots("secret")) spots.emplace_back(spot.arg, spot.offset);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(spots, c.secret) << where;
    // Being set depends on the flag appearing, not on its value: -secret= and -key= count although
    // they store empty text.
    EXPECT_EQ(flags.wasSet("secret"), !c.secret.empty()) << where;
    EXPECT_EQ(flags.wasSet("key"), c.keySet) << where;
  }
}

// writtenFlag gives the word up to its first =, with the dashes as typed, when it names a defined
// flag. No parse is needed beforehand. Names match whole, so -keys is not -key, and -h is absent
// because nobody defined it.
TEST(Flags, AWordWrittenAsADefinedFlag) {
  FlagSet flags;
  Options options;
  define(flags, options);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"-key", "-key"},
      {"--key", "--key"},
      {"-key=x", "-key"},
      {"--secret=a=b", "--secret"},
      {"-v=false", "-v"},
      {"-i", "-i"},
      {"-protocol=", "-protocol"},
      {"key", std::nullopt},
      {"-", std::nullopt},
      {"--", std::nullopt},
      {"---key", std::nullopt},
      {"-keys", std::nullopt},
      {"-h", std::nullopt},
      {"-=key", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [word, written] : cases) {
    const auto got = flags.writtenFlag(word);
    // Rebuilt as an optional of std::string so that it compares with the table and a mismatch
    // prints readably.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, written) << word;
  }
}

// The accepted spellings are 1, t and true or 0, f and false, the words in lower case, upper case
// or capitalized.
TEST(Flags, BooleanValues) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_TRUE(parse({std::string("-v=") + yes}).options.verbose) << yes;
  }
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
    // The leading -v turns the flag on first; otherwise the default false would hide a value that
    // was accepted but not applied.
    const Parsed p = parse({"-v", std::string("-v=") + no});
    EXPECT_EQ(p.result.outcome, Outcome::Parsed) << no;
    EXPECT_FALSE(p.options.verbose) << no;
  }
}

// Parsing stops at the first help request or error, so -nosuch after -h is not reported. Messages
// about a flag name it with one dash even when two were typed, while bad syntax quotes the word as
// written.
TEST(Flags, HelpAndErrors) {
  struct Case {
    Args args;
    Outcome outcome;
    std::string error;
  };
  const Case cases[] = {
      {{"-h"}, Outcome::Help, ""},
      {{"--help"}, Outcome::Help, ""},
      {{"-help"}, Outcome::Help, ""},
      {{"-v", "-h", "-nosuch"}, Outcome::Help, ""},
      {{"-x"}, Outcome::Error, "flag provided but not defined: -x"},
      {{"--x=1"}, Outcome::Error, "flag provided but not defined: -x"},
      {{"-V"}, Outcome::Error, "flag provided but not defined: -V"},
      {{"-protocol"}, Outcome::Error, "flag needs an argument: -protocol"},
      {{"-v", "--secret"}, Outcome::Error, "flag needs an argument: -secret"},
      {{"-v=maybe"}, Outcome::Error, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"-i="}, Outcome::Error, "invalid boolean value \"\" for -i: parse error"},
      {{"---v"}, Outcome::Error, "bad flag syntax: ---v"},
      {{"-=v"}, Outcome::Error, "bad flag syntax: -=v"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.result.outcome, c.outcome) << where;
    EXPECT_EQ(p.result.error, c.error) << where;
  }
}

// A one-letter boolean has its description on the same line after a tab; a longer name moves it to
// the next line. Line breaks inside a description are indented again, and a default of false is
// left out. usage needs only the definitions, not a parse.
TEST(Flags, UsageOfLongBooleanAndTrueDefault) {
  FlagSet flags;
  bool a = false;
  bool b = false;
  flags.addBool("all", &a, true, "Everything");
  flags.addBool("b", &b, false, "Two\nlines");
  EXPECT_EQ(flags.usage("p"), "Usage of p:\n  -all\n    \tEverything (default true)\n  -b\tTwo\n    \tlines\n");
}

// A value flag takes its default and every value through its setter, and
// the setter's refusal is the parse's error.
TEST(Flags, ValueFlagsGoThroughTheirSetter) {
  struct Case {
    Args args;
    Outcome outcome;
    std::string error;
    Args taken;  // what the setter saw, default first
  };
  // An empty argument after -n is still a value and reaches the setter. Nothing after a refusal is
  // taken, so 5 is missing, and -n=x after rest is a plain argument.
  const Case cases[] = {
      {{}, Outcome::Parsed, "", {"1"}},
      {{"-n", "22", "--n=3"}, Outcome::Parsed, "", {"1", "22", "3"}},
      {{"-n=x"}, Outcome::Error, "invalid value for flag -n: not a digit: x", {"1", "x"}},
      {{"-n", "4", "-n", "", "-n", "5"}, Outcome::Error, "invalid value for flag -n: not a digit: ", {"1", "4", ""}},
      {{"-n"}, Outcome::Error, "flag needs an argument: -n", {"1"}},
      {{"-n=2", "rest", "-n=x"}, Outcome::Parsed, "", {"1", "2"}},
  };
  for (const auto& c : cases) {
    FlagSet flags;
    Args taken;
    flags.addValue("n", "count", "1", "How many", [&](const std::string& value) -> base::Status {
      // Recorded before the check, so a refused value is in the list too.
      taken.push_back(value);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return base::makeError("not a digit: " + value);
      }
      return {};
    });
    const FlagSet::Parsed result = flags.parse(c.args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.outcome, c.outcome) << where;
    EXPECT_EQ(result.error, c.error) << where;
    EXPECT_EQ(taken, c.taken) << where;
  }
}

// The setter refuses whatever it is given, the default x included. The refusal shows in the result
// of parse, with the setter's message after the flag's name.
TEST(Flags, RefusedDefaultIsAnError) {
  FlagSet flags;
  flags.addValue("n", "count", "x", "How many", [](const std::string&) { return base::Status(base::makeError("no")); });
  const FlagSet::Parsed result = flags.parse({"-n=1"});
  EXPECT_EQ(result.outcome, Outcome::Error);
  EXPECT_EQ(result.error, "invalid value for flag -n: no");
}

// Value names, the help line among the flags, defaults quoted with escapes.
TEST(Flags, UsageOfValueNamesHelpAndQuotedDefaults) {
  // Defined as t, seed, z but listed by name, with the help line in its sorted place. The empty
  // default of seed is not shown.
  FlagSet flags;
  std::string text;
  bool on = false;
  // Quotes and backslashes are to come back with a backslash before them, and the line break and
  // 0x7f as \x0a and \x7f, which keeps the default on one line.
  flags.addString("t", &text, "a \"b\"\\\n\x7f", "Text");
  flags.addValue("seed", "file", "", "Where from", [](const std::string&) { return base::Status(); });
  flags.addBool("z", &on, false, "Last");
  flags.describeHelp("show this help");
  EXPECT_EQ(flags.usage("p"),
            "Usage of p:\n"
            "  -h\tshow this help\n"
            "  -seed file\n"
            "    \tWhere from\n"
            "  -t string\n"
            "    \tText (default \"a \\\"b\\\"\\\\\\x0a\\x7f\")\n"
            "  -z\tLast\n");
  // Listing it does not make -h a flag: it still asks for the usage.
  EXPECT_EQ(flags.parse({"-z", "-h=1", "-nosuch"}).outcome, Outcome::Help);
}

}  // namespace
