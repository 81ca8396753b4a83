/*
 * Checks the parsing of the node's command line without starting a node: addresses, the market
 * list, flag syntax, defaults, error texts and the usage text. parseNodeFlags gets the arguments
 * and, as two further parameters, the key and secret found in the environment, so the tests hand
 * these in and leave the process environment alone; nullptr stands for unset. Error and usage
 * texts are compared whole, so new wording in the parser needs the same change here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/main/flags.h"

namespace {

TEST(NodeFlags, HostPortForms) {
  struct Case {
    std::string text;
    std::string host;
    int port;  // -1: refused
  };
  // An empty host means 127.0.0.1. An IPv6 host needs brackets, which are dropped from the result;
  // without them "::1:80" is refused. Port 0 is accepted, 65535 is the last one that is, and text
  // after the digits is refused.
  std::vector<Case> cases = {
      {"127.0.0.1:8081", "127.0.0.1", 8081},
      {"localhost:0", "localhost", 0},
      {"[::1]:9090", "::1", 9090},
      {":7000", "127.0.0.1", 7000},
      {"0.0.0.0:65535", "0.0.0.0", 65535},
      {"127.0.0.1", "", -1},
      {"127.0.0.1:", "", -1},
      {"127.0.0.1:65536", "", -1},
      {"127.0.0.1:80x", "", -1},
      {"::1:80", "", -1},
      {"host:-1", "", -1},
  };
  for (const Case& c : cases) {
    auto parsed = node::main::parseHostPort(c.text);
    if (c.port < 0) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

TEST(NodeFlags, MarketsAreTrimmedAndDeduplicated) {
  // Five entries give three names: spaces around a name go, the empty entry between two commas is
  // skipped, and the second BTC-USD is dropped while the first keeps its place.
  auto markets = node::main::parseMarkets(" BTC-USD, ETH-USD,,BTC-USD ,SOL-USD");
  ASSERT_TRUE(markets);
  EXPECT_EQ(*markets, (std::vector<std::string>{"BTC-USD", "ETH-USD", "SOL-USD"}));
  // A list with no name left after trimming is an error, not an empty result.
  EXPECT_FALSE(node::main::parseMarkets(" , "));
}

TEST(NodeFlags, SyntaxAndEnvironment) {
  // One dash or two, and a value after "=" or as the next argument, may be mixed in one call.
  auto parsed = node::main::parseNodeFlags(
      {"--ws-addr=127.0.0.1:1", "-grpc-addr", "127.0.0.1:2", "-v", "-markets", "A,B"}, nullptr, nullptr);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->wsAddr.port, 1);
  EXPECT_EQ(parsed->grpcAddr.port, 2);
  EXPECT_TRUE(parsed->verbose);
  EXPECT_EQ(parsed->markets, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(parsed->key, "");

  // The flag wins over the environment; the environment fills the gap.
  auto fromEnv = node::main::parseNodeFlags({"-key", "k"}, "env-key", "env-secret");
  ASSERT_TRUE(fromEnv);
  // The pair may come from two sources: a key from the flag and a secret from the environment
  // together satisfy the rule that both must be given.
  EXPECT_EQ(fromEnv->key, "k");
  EXPECT_EQ(fromEnv->secret, "env-secret");

  // Given empty, the flags still win: neither is taken from the environment.
  auto empty = node::main::parseNodeFlags({"-key=", "-secret", ""}, "env-key", "env-secret");
  // Two empty values count as neither given, so this passes the pair rule; had the environment
  // filled one of them, the result would show it.
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->key, "");
  EXPECT_EQ(empty->secret, "");

  auto seeded = node::main::parseNodeFlags({"-seed", "orders.txt"}, nullptr, nullptr);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->seed, "orders.txt");

  auto quiet = node::main::parseNodeFlags({"-v=false"}, nullptr, nullptr);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->verbose);
  // A boolean flag never takes the next argument.
  EXPECT_FALSE(node::main::parseNodeFlags({"-v", "true"}, nullptr, nullptr));
  // A secret without a key is refused.
  EXPECT_FALSE(node::main::parseNodeFlags({"-secret", "s"}, nullptr, nullptr));
  // Two dashes are the most a flag may start with.
  EXPECT_FALSE(node::main::parseNodeFlags({"---v"}, nullptr, nullptr));
}

TEST(NodeFlags, Defaults) {
  auto parsed = node::main::parseNodeFlags({}, nullptr, nullptr);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->wsAddr.host, "127.0.0.1");
  EXPECT_EQ(parsed->wsAddr.port, 8081);
  EXPECT_EQ(parsed->grpcAddr.host, "127.0.0.1");
  EXPECT_EQ(parsed->grpcAddr.port, 9090);
  EXPECT_EQ(parsed->markets, (std::vector<std::string>{"BTC-USD", "ETH-USD", "SOL-USD"}));
  EXPECT_EQ(parsed->seed, "");
  EXPECT_FALSE(parsed->verbose);
  EXPECT_FALSE(parsed->help);
}

TEST(NodeFlags, ExactErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: help
  };
  // Arguments are read from left to right and the first fault or help request decides: "--help"
  // wins over the unknown flag after it, and the empty market list is reported before "stray".
  // "--" ends the flags, so the "-v" behind it is a plain argument. The pair rule comes last:
  // "-key k stray" reports the stray word, not the lacking secret.
  const Case cases[] = {
      {{"-h"}, ""},
      {{"-v", "--help", "-nope"}, ""},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-ws-addr"}, "flag needs an argument: -ws-addr"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"-ws-addr", "127.0.0.1"}, "invalid value for flag -ws-addr: address 127.0.0.1: missing port"},
      {{"-grpc-addr=127.0.0.1:99999"}, "invalid value for flag -grpc-addr: address 127.0.0.1:99999: invalid port"},
      {{"-grpc-addr", "::1:80"}, "invalid value for flag -grpc-addr: address ::1:80: too many colons"},
      {{"-markets", " , ", "stray"}, "invalid value for flag -markets: no symbol given"},
      {{"stray"}, "unexpected argument: stray"},
      {{"-v", "true"}, "unexpected argument: true"},
      {{"--", "-v"}, "unexpected argument: -v"},
      {{"-key", "k", "stray"}, "unexpected argument: stray"},
      {{"-key", "k"}, "-key and -secret go together: give both or neither"},
      {{"-secret=s", "-key="}, "-key and -secret go together: give both or neither"},
  };
  for (const Case& c : cases) {
    auto parsed = node::main::parseNodeFlags(c.args, nullptr, nullptr);
    const std::string where = ::testing::PrintToString(c.args);
    if (c.error.empty()) {
      // Help is a successful parse with help set, not an error.
      ASSERT_TRUE(parsed) << where << ": " << parsed.error().message;
      EXPECT_TRUE(parsed->help) << where;
      continue;
    }
    ASSERT_FALSE(parsed) << where;
    EXPECT_EQ(parsed.error().message, c.error) << where;
  }
}

// The flags are listed by name, and a one-letter flag without a value has its text on the same
// line. The defaults shown are the ones the Defaults test expects from parsing.
TEST(NodeFlags, UsageFromTheFlagSet) {
  EXPECT_EQ(node::main::nodeUsage(),
            "Usage of vo-roziro-node:\n"
            "  -grpc-addr string\n"
            "    \tgRPC listen address HOST:PORT, port 0 picks a free one (default \"127.0.0.1:9090\")\n"
            "  -h\tshow this help\n"
            "  -key string\n"
            "    \tthe one API key accepted over WebSocket (or $VO_ROZIRO_NODE_KEY); gRPC calls for a user are then "
            "refused, as they carry no credentials\n"
            "  -markets string\n"
            "    \tcomma-separated symbols (default \"BTC-USD,ETH-USD,SOL-USD\")\n"
            "  -secret string\n"
            "    \tthe API secret that goes with -key (better: $VO_ROZIRO_NODE_SECRET, which ps does not show)\n"
            "  -seed file\n"
            "    \tresting orders to start from, one a line: USER SYMBOL SIDE PRICE SIZE\n"
            "  -v\tlog every request on standard error with its outcome (secrets masked)\n"
            "  -ws-addr string\n"
            "    \tWebSocket listen address HOST:PORT, port 0 picks a free one (default \"127.0.0.1:8081\")\n");
}

}  // namespace
