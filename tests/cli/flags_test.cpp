#include "client/cli/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Outcome = cli::FlagSet::Outcome;

struct Parsed {
  cli::FlagSet::Result result;
  cli::Options options;
};

Parsed parse(const Args& args) {
  cli::FlagSet flags;
  Parsed out;
  cli::defineClientFlags(flags, out.options);
  out.result = flags.parse(args);
  out.options.args = flags.remaining();
  return out;
}

TEST(Flags, DefaultsWithoutArguments) {
  const Parsed p = parse({});
  ASSERT_EQ(p.result.outcome, Outcome::Parsed);
  EXPECT_EQ(p.options.protocol, "ws");
  EXPECT_EQ(p.options.wsUrl, "ws://localhost:8081");
  EXPECT_EQ(p.options.grpcAddr, "localhost:9090");
  EXPECT_EQ(p.options.key, "");
  EXPECT_EQ(p.options.secret, "");
  EXPECT_FALSE(p.options.interactive);
  EXPECT_FALSE(p.options.verbose);
  EXPECT_TRUE(p.options.args.empty());
}

TEST(Flags, Syntax) {
  struct Case {
    Args args;
    std::string protocol;
    bool verbose;
    bool interactive;
    Args rest;
  };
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
    const std::string where = ::testing::PrintToString(c.args);
    ASSERT_EQ(p.result.outcome, Outcome::Parsed) << where << ": " << p.result.error;
    EXPECT_EQ(p.options.protocol, c.protocol) << where;
    EXPECT_EQ(p.options.verbose, c.verbose) << where;
    EXPECT_EQ(p.options.interactive, c.interactive) << where;
    EXPECT_EQ(p.options.args, c.rest) << where;
  }
}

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
    cli::FlagSet flags;
    cli::Options options;
    cli::defineClientFlags(flags, options);
    ASSERT_EQ(flags.parse(c.args).outcome, Outcome::Parsed);
    Spots spots;
    for (const auto& spot : flags.valueSpots("secret")) spots.emplace_back(spot.arg, spot.offset);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(spots, c.secret) << where;
    EXPECT_EQ(flags.wasSet("secret"), !c.secret.empty()) << where;
    EXPECT_EQ(flags.wasSet("key"), c.keySet) << where;
  }
}

TEST(Flags, BooleanValues) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_TRUE(parse({std::string("-v=") + yes}).options.verbose) << yes;
  }
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
    const Parsed p = parse({"-v", std::string("-v=") + no});
    EXPECT_EQ(p.result.outcome, Outcome::Parsed) << no;
    EXPECT_FALSE(p.options.verbose) << no;
  }
}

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

TEST(Flags, UsageListsFlagsAlphabeticallyWithDefaults) {
  cli::FlagSet flags;
  cli::Options options;
  cli::defineClientFlags(flags, options);
  EXPECT_EQ(flags.usage("./vo-roziro"),
            "Usage of ./vo-roziro:\n"
            "  -grpc-addr string\n"
            "    \tgRPC server address (default \"localhost:9090\")\n"
            "  -i\tInteractive mode\n"
            "  -key string\n"
            "    \tAPI key for authentication\n"
            "  -protocol string\n"
            "    \tProtocol: ws or grpc (default \"ws\")\n"
            "  -secret string\n"
            "    \tAPI secret for authentication\n"
            "  -v\tVerbose output\n"
            "  -ws-url string\n"
            "    \tWebSocket server URL (default \"ws://localhost:8081\")\n");
}

TEST(Flags, UsageOfLongBooleanAndTrueDefault) {
  cli::FlagSet flags;
  bool a = false;
  bool b = false;
  flags.addBool("all", &a, true, "Everything");
  flags.addBool("b", &b, false, "Two\nlines");
  EXPECT_EQ(flags.usage("p"), "Usage of p:\n  -all\n    \tEverything (default true)\n  -b\tTwo\n    \tlines\n");
}

}  // namespace
