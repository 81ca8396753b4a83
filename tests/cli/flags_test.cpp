/*
 * Checks the client's command line in the order a program would handle it: defineClientFlags ties
 * a FlagSet to an Options, parse reads the words, and remaining gives what is left over. The
 * defaults and the usage text come straight from that pair. flagMisuse is asked last, since it
 * judges the leftover words together with the final key and secret.
 */
#include "client/cli/flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ClientFlags, Defaults) {
  client::cli::FlagSet flags;
  client::cli::Options options;
  client::cli::defineClientFlags(flags, options);
  // Parsing no words must succeed and leave the defaults standing, so the values below hold for a
  // run without flags.
  ASSERT_EQ(flags.parse({}).outcome, client::cli::FlagSet::Outcome::Parsed);
  EXPECT_EQ(options.protocol, "ws");
  EXPECT_EQ(options.wsUrl, "ws://localhost:8081");
  EXPECT_EQ(options.grpcAddr, "localhost:9090");
  EXPECT_EQ(options.key, "");
  EXPECT_EQ(options.secret, "");
  EXPECT_FALSE(options.interactive);
  EXPECT_FALSE(options.verbose);
  EXPECT_TRUE(flags.remaining().empty());
}

// The text is compared whole, so a new flag or a changed default has to be entered here too. Flags
// with a value take two lines, one-letter switches take one with a tab, and a default is printed
// only where it is not empty: -key and -secret show none.
TEST(ClientFlags, UsageListsFlagsAlphabeticallyWithDefaults) {
  client::cli::FlagSet flags;
  client::cli::Options options;
  client::cli::defineClientFlags(flags, options);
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

// Each row pairs the words given with the credentials in force when flagMisuse runs. Only a word
// that names a defined flag counts as misplaced: "--v=false" after the command does, while "-x",
// "key" and "--" do not. With -i a misplaced flag is let pass, but half a credential is still
// refused.
TEST(ClientFlags, MisusedFlagsAfterTheEnvironmentIsIn) {
  const struct {
    std::vector<std::string> args;
    std::string key;  // as the environment would leave them
    std::string secret;
    std::optional<std::string> error;
  } cases[] = {
      {{"get_orders"}, "", "", std::nullopt},
      {{"get_orders"}, "k", "s", std::nullopt},
      {{"get_orders"}, "k", "", "-key and -secret go together: give both or neither"},
      {{"get_orders"}, "", "s", "-key and -secret go together: give both or neither"},
      {{"-i", "get_orders"}, "k", "", "-key and -secret go together: give both or neither"},
      {{"get_orders", "x", "--v=false"}, "", "", "flag --v must come before the command"},
      // The flag's misuse explains the half credential it leaves.
      {{"get_orders", "-secret", "s"}, "k", "", "flag -secret must come before the command"},
      {{"-i", "get_orders", "-v"}, "", "", std::nullopt},  // the shell ignores what follows
      {{"get_orders", "-x", "key", "--"}, "", "", std::nullopt},
      {{"-v"}, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Fresh objects for each row, since the flags are tied to these options and a value parsed in
    // one row must not reach the next.
    client::cli::FlagSet flags;
    client::cli::Options options;
    client::cli::defineClientFlags(flags, options);
    ASSERT_EQ(flags.parse(c.args).outcome, client::cli::FlagSet::Outcome::Parsed);
    // These assignments must follow parse: remaining is only known then, and the row's key and
    // secret have to replace whatever parsing left in the options.
    options.args = flags.remaining();
    options.key = c.key;
    options.secret = c.secret;
    EXPECT_EQ(client::cli::flagMisuse(flags, options), c.error) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
