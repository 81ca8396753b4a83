#include "client/cli/flags.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ClientFlags, Defaults) {
  cli::FlagSet flags;
  cli::Options options;
  cli::defineClientFlags(flags, options);
  ASSERT_EQ(flags.parse({}).outcome, cli::FlagSet::Outcome::Parsed);
  EXPECT_EQ(options.protocol, "ws");
  EXPECT_EQ(options.wsUrl, "ws://localhost:8081");
  EXPECT_EQ(options.grpcAddr, "localhost:9090");
  EXPECT_EQ(options.key, "");
  EXPECT_EQ(options.secret, "");
  EXPECT_FALSE(options.interactive);
  EXPECT_FALSE(options.verbose);
  EXPECT_TRUE(flags.remaining().empty());
}

TEST(ClientFlags, UsageListsFlagsAlphabeticallyWithDefaults) {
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

}  // namespace
