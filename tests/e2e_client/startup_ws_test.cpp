// Start-up over WebSocket: greeting, authentication and the verbose lines.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "ws_node.h"

namespace {

using e2e::runClient;

TEST(StartupWs, GreetingAndUpgradeFailures) {
  struct Case {
    wsfixture::Options options;
    std::string err;
  };
  const Case cases[] = {
      {{.greeting = R"({"type":"hello"})"}, "WebSocket handshake failed: unexpected message type: hello\n"},
      {{.greeting = "not json"}, "WebSocket handshake failed: unexpected message type: \n"},
      {{.refuseUpgrade = true}, "WebSocket connection failed: dial failed: websocket: bad handshake\n"},
  };
  for (const auto& c : cases) {
    wsfixture::Server server(c.options);
    const auto run = runClient({"-ws-url", server.url(), "-v", "get_orders"});
    EXPECT_EQ(run.exit.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out.find("Connected to QV DEX"), std::string::npos) << run.out;
  }
}

TEST(StartupWs, NoGreetingFailsAfterFiveSeconds) {
  wsfixture::Server server({.greeting = std::nullopt});
  const auto run = runClient({"-ws-url", server.url(), "get_orders"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "WebSocket handshake failed: connection timeout\n");
  EXPECT_GE(run.took, std::chrono::milliseconds(4900));
}

TEST(StartupWs, RefusedAuthentication) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  const auto run = runClient({"-ws-url", server.url(), "-key", "bad", "-secret", e2e::kSecret, "get_orders"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Authentication failed: auth failed: invalid credentials\n");
  EXPECT_EQ(server.received().size(), 1u);  // the command itself never went out
}

TEST(StartupWs, VerboseLinesInOrderAndTheSecretNeverShown) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  const auto run =
      runClient({"-ws-url", server.url(), "-v", "-key", e2e::kGoodKey, "-secret", e2e::kSecret, "get_orders"});
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string& out = run.out;
  const size_t greeting = out.find("<< {\n  \"type\": \"connected\"\n}\n");
  const size_t connected = out.find("Connected to QV DEX via WebSocket\n");
  const size_t authSent = out.find(">> {\n  \"apiKey\": \"good-key\"");
  const size_t authenticated = out.find("Authenticated\n");
  const size_t requestSent = out.find("\"type\": \"get_orders\"");
  ASSERT_NE(greeting, std::string::npos) << out;
  EXPECT_EQ(greeting, 0u);
  EXPECT_LT(greeting, connected);
  EXPECT_LT(connected, authSent);
  EXPECT_LT(authSent, authenticated);
  EXPECT_LT(authenticated, requestSent);
  EXPECT_NE(requestSent, std::string::npos);
  EXPECT_TRUE(out.ends_with(e2e::kOrdersJson)) << out;
  EXPECT_EQ(out.find(e2e::kSecret), std::string::npos) << out;
  // The node did get the secret.
  ASSERT_FALSE(server.received().empty());
  EXPECT_NE(server.received()[0].find(e2e::kSecret), std::string::npos);
}

TEST(StartupWs, CredentialsOnlyWhenBothAreGiven) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  for (const auto& credentials :
       {std::vector<std::string>{"-key", e2e::kGoodKey}, std::vector<std::string>{"-secret", e2e::kSecret}}) {
    std::vector<std::string> args = {"-ws-url", server.url(), "-v"};
    args.insert(args.end(), credentials.begin(), credentials.end());
    args.push_back("get_positions");
    const auto run = runClient(args);
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out.find("Authenticated"), std::string::npos);
    EXPECT_EQ(run.out.find("apiKey"), std::string::npos);
  }
  for (const auto& message : server.received()) EXPECT_EQ(wsfixture::typeOf(message), "get_positions");
}

}  // namespace
