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
    auto parsed = node::parseHostPort(c.text);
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
  auto markets = node::parseMarkets(" BTC-USD, ETH-USD,,BTC-USD ,SOL-USD");
  ASSERT_TRUE(markets);
  EXPECT_EQ(*markets, (std::vector<std::string>{"BTC-USD", "ETH-USD", "SOL-USD"}));
  EXPECT_FALSE(node::parseMarkets(" , "));
}

TEST(NodeFlags, SyntaxAndEnvironment) {
  auto parsed = node::parseNodeFlags({"--ws-addr=127.0.0.1:1", "-grpc-addr", "127.0.0.1:2", "-v", "-markets", "A,B"},
                                     nullptr, nullptr);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->wsAddr.port, 1);
  EXPECT_EQ(parsed->grpcAddr.port, 2);
  EXPECT_TRUE(parsed->verbose);
  EXPECT_EQ(parsed->markets, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(parsed->key, "");

  // The flag wins over the environment; the environment fills the gap.
  auto fromEnv = node::parseNodeFlags({"-key", "k"}, "env-key", "env-secret");
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ(fromEnv->key, "k");
  EXPECT_EQ(fromEnv->secret, "env-secret");

  auto quiet = node::parseNodeFlags({"-v=false"}, nullptr, nullptr);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->verbose);
  // A boolean flag never takes the next argument.
  EXPECT_FALSE(node::parseNodeFlags({"-v", "true"}, nullptr, nullptr));
  EXPECT_FALSE(node::parseNodeFlags({"-secret", "s"}, nullptr, nullptr));
  EXPECT_FALSE(node::parseNodeFlags({"---v"}, nullptr, nullptr));
}

}  // namespace
