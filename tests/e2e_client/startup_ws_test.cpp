// Start-up over WebSocket: greeting, authentication and the verbose lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "ws_node.h"

namespace {

using e2e::runClient;

TEST(StartupWs, GreetingAndUpgradeFailures) {
  struct Case {
    wsfixture::Options options;
    std::string err;
  };
  // A refused upgrade leaves no connection to read from, so it is reported as a failed connection,
  // while a wrong first message is a failed handshake. Text that is not JSON has no type to name,
  // so that error ends right after the colon and space.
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
    // With -v the received greeting may be printed, so standard output need not be empty; just the
    // connected line must be missing.
    EXPECT_EQ(run.out.find("Connected to QV DEX"), std::string::npos) << run.out;
  }
}

TEST(StartupWs, NoGreetingFailsAfterFiveSeconds) {
  // The upgrade goes through but no greeting follows, so the client waits in the handshake step.
  wsfixture::Server server({.greeting = std::nullopt});
  const auto run = runClient({"-ws-url", server.url(), "get_orders"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "WebSocket handshake failed: connection timeout\n");
  // The error text alone would not show that the client waited. The bound lies 100 ms below five
  // seconds to leave room for timer differences.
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
  // A missing line gives npos, the largest size_t, which fails as the left side of the next
  // comparison. For example, without the authenticated line, npos < requestSent is false. The last
  // position has no comparison after it and needs its own check.
  EXPECT_LT(greeting, connected);
  EXPECT_LT(connected, authSent);
  EXPECT_LT(authSent, authenticated);
  EXPECT_LT(authenticated, requestSent);
  EXPECT_NE(requestSent, std::string::npos);
  EXPECT_TRUE(out.ends_with(e2e::kOrdersJson)) << out;
  // The search covers the printed auth request too, so the verbose form must hide the value that
  // the node receives in full.
  EXPECT_EQ(out.find(e2e::kSecret), std::string::npos) << out;
  // The node did get the secret.
  ASSERT_FALSE(server.received().empty());
  EXPECT_NE(server.received()[0].find(e2e::kSecret), std::string::npos);
}

// The command line of a running process, its arguments joined by NULs.
std::string commandLineOf(pid_t pid) {
  // Linux shows the arguments as they now stand in the memory of the process, so a value
  // overwritten after the start no longer appears. If the file cannot be opened, the result is an
  // empty string.
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(StartupWs, TheSecretLeavesTheProcessList) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  // The secret is an argument of its own in one form and stands behind an equals sign in the
  // other, so both places have to be blanked.
  const std::vector<std::string> forms[] = {{"-key", e2e::kGoodKey, "-secret", e2e::kSecret},
                                            {"-key=" + e2e::kGoodKey, "--secret=" + e2e::kSecret}};
  for (const auto& credentials : forms) {
    std::vector<std::string> args = {"-ws-url", server.url()};
    args.insert(args.end(), credentials.begin(), credentials.end());
    e2e::ChildProcess child(args);
    // The shell's first prompt comes after the authentication.
    ASSERT_TRUE(
        child.waitForOutput([](const std::string& out) { return out.ends_with("> "); }, std::chrono::seconds(10)));
    const std::string cmdline = commandLineOf(child.pid());
    EXPECT_EQ(cmdline.find(e2e::kSecret), std::string::npos) << cmdline;
    // Finding the key proves that the command line was really read; an empty one would pass the
    // check for the secret by itself.
    EXPECT_NE(cmdline.find(e2e::kGoodKey), std::string::npos) << cmdline;
    EXPECT_EQ(child.finish(std::chrono::seconds(10)).status, 0);
  }
  const auto received = server.received();
  // One auth message per run and nothing else, because no command was typed. Blanking the argument
  // must not have changed the copy that is sent.
  ASSERT_EQ(received.size(), 2u);
  for (const auto& auth : received) EXPECT_NE(auth.find("\"apiSecret\":\"" + e2e::kSecret + "\""), std::string::npos);
}

// With -protocol grpc the process becomes the gRPC program: it must neither
// show the secret again nor read the blanked value as other arguments.
TEST(StartupWs, TheSecretStaysOutOfTheProcessListOverGrpc) {
  for (const auto& form : {std::vector<std::string>{"-secret", e2e::kSecret}, {"--secret=" + e2e::kSecret}}) {
    std::vector<std::string> args = {"-protocol", "grpc", "-grpc-addr", "127.0.0.1:1", "-key", e2e::kGoodKey};
    args.insert(args.end(), form.begin(), form.end());
    args.push_back("-i");
    e2e::ChildProcess child(args);
    ASSERT_TRUE(
        child.waitForOutput([](const std::string& out) { return out.ends_with("> "); }, std::chrono::seconds(10)));
    const std::string cmdline = commandLineOf(child.pid());
    EXPECT_EQ(cmdline.find(e2e::kSecret), std::string::npos) << cmdline;
    // The pid is that of the process started as the client, so this link shows that the program
    // was replaced in place and not started as a second process.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe").filename(),
              "vo-roziro-grpc");
    EXPECT_EQ(child.finish(std::chrono::seconds(10)).status, 0);
    EXPECT_EQ(child.out(), e2e::banner("grpc") + "> ");
  }
}

TEST(StartupWs, CredentialsFromTheEnvironmentUnlessFlagsAreGiven) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  const std::vector<std::string> env = {"VO_ROZIRO_KEY=" + e2e::kGoodKey, "VO_ROZIRO_SECRET=" + e2e::kSecret};
  // Key and secret are chosen separately: in the second case the key comes from the environment
  // and the secret from the flag, which makes a complete but wrong pair.
  const struct {
    std::vector<std::string> flags;
    std::string err;
    int status;
  } cases[] = {
      {{}, "", 0},
      {{"-secret", "wrong"}, "Authentication failed: auth failed: invalid credentials\n", 1},  // a flag wins
      {{"-key=", "-secret="}, "", 0},  // both given empty: no authentication
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-ws-url", server.url()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("get_positions");
    const auto run = runClient(args, "", std::chrono::seconds(20), e2e::Launch{.env = env});
    EXPECT_EQ(run.exit.status, c.status) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  // Three runs give four messages: the first sends auth and get_positions, the second stops after
  // its refused auth, and the third sends get_positions without auth.
  const std::vector<std::string> types = {"auth", "get_positions", "auth", "get_positions"};
  std::vector<std::string> got;
  for (const auto& message : server.received()) got.push_back(wsfixture::typeOf(message));
  EXPECT_EQ(got, types);
}

// Half a credential would run the command as another account.
TEST(StartupWs, HalfACredentialIsAFlagError) {
  wsfixture::Server server({.handler = e2e::answerLikeANode});
  using Env = std::vector<std::string>;
  // The pair is judged after flags and environment are merged, and the rule holds for the shell
  // and for gRPC as well as for a single command.
  const struct {
    std::vector<std::string> flags;
    Env env;
  } cases[] = {
      {{"-key", e2e::kGoodKey}, {}},
      {{"--secret=" + e2e::kSecret}, {}},
      {{}, {"VO_ROZIRO_KEY=" + e2e::kGoodKey}},
      {{}, {"VO_ROZIRO_SECRET=" + e2e::kSecret}},
      {{"-key", e2e::kGoodKey}, {"VO_ROZIRO_SECRET="}},                          // empty counts as not given
      {{"-secret="}, {"VO_ROZIRO_KEY=" + e2e::kGoodKey, "VO_ROZIRO_SECRET=x"}},  // a flag wins
      {{"-key", e2e::kGoodKey, "-i"}, {}},
      {{"-protocol", "grpc", "-grpc-addr", "127.0.0.1:1", "-secret", e2e::kSecret}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-ws-url", server.url()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("get_positions");
    const auto run = runClient(args, "", std::chrono::seconds(20), e2e::Launch{.env = c.env});
    const std::string where = ::testing::PrintToString(c.flags) + ::testing::PrintToString(c.env);
    EXPECT_EQ(run.exit.status, 2) << where;
    EXPECT_EQ(run.out, "") << where;
    EXPECT_EQ(run.err, "-key and -secret go together: give both or neither\n" + e2e::usageOf(VO_CLIENT_BINARY))
        << where;
  }
  // The server counts over all the runs above, so zero means that the check comes before any dial.
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
