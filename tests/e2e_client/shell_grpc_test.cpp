// Shell sessions over gRPC with no node behind the address: every command
// here is answered without a call, so the whole output is known.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "tests/support/session.h"

namespace {

// Starts the client as a gRPC shell aimed at a closed port, feeds it whole sessions and compares
// the output byte for byte. Scripted sessions are lists of steps, a line with the output it must
// cause, and firstWrongStep() returns empty text when they all match. Other tests cover how a
// shell ends: at the end of input, at an overlong line, or by a signal.
std::vector<std::string> grpcShell(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-protocol", "grpc", "-grpc-addr", "127.0.0.1:" + std::to_string(e2e::closedPort())};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Follows a line that was answered. The opening prompt and the one after a blank line are the bare
// "> ".
const std::string kPrompt = "[grpc]> ";

std::string then(const std::string& text) {
  return text + kPrompt;
}

TEST(ShellGrpc, ScriptedSessionLineByLine) {
  // The bytes C2 A0 are a no-break space, which counts as blank. Lower-casing goes beyond ASCII
  // too: C3 89 comes back as C3 A9. In place_order the numbers are checked before the side and
  // type, so "a b c abc 1" is reported for its price.
  const std::vector<testsupport::Step> session = {
      {"help", then(e2e::kHelp)},
      {"", "> "},
      {" \t \xC2\xA0", "> "},
      {"PROTOCOL", then("Active protocol: grpc\n")},
      {"switch WS", then("Switch failed: websocket client not connected\n")},
      {"switch tcp", then("Switch failed: unknown protocol: tcp\n")},
      {"Switch GRPC", then("Switched to grpc\n")},
      {"auth key", then("Usage: auth <api_key> <api_secret>\n")},
      {"auth key secret", then("Auth requires WebSocket connection\n")},
      {"FOO bar", then("Unknown command: foo. Type 'help' for commands.\n")},
      {"cancel_order abc", then("Invalid order ID\n")},
      {"cancel_order -1", then("Invalid order ID\n")},
      {"place_order a b c", then("Usage: place_order <symbol> <side> <type> <price> <size>\n")},
      {"place_order a b c abc 1", then("Invalid price or size\n")},
      {"place_order a b c 1 1_", then("Invalid price or size\n")},
      {"get_orderbook", then("Usage: subscribe <symbol>\n")},
      {"subscribe", then("Usage: subscribe <symbol>\n")},
      {"\xC3\x89XIT", then("Unknown command: \xC3\xA9xit. Type 'help' for commands.\n")},
      {"QUIT now", "Goodbye\n"},
      {"protocol", ""},  // never read
  };
  const auto run = e2e::runClient(grpcShell(), testsupport::inputOf(session));
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testsupport::firstWrongStep(run.out, e2e::banner("grpc") + "> ", session), "");
}

TEST(ShellGrpc, EndOfInputEndsWithoutFarewell) {
  // The last line counts without its line feed; CRLF lines read as lines.
  const auto run = e2e::runClient(grpcShell(), "protocol\r\nprotocol");
  EXPECT_EQ(run.exit.status, 0);
  // Two lines give two answers, and the output stops at a prompt with no "Goodbye".
  EXPECT_EQ(run.out, e2e::banner("grpc") + "> Active protocol: grpc\n" + kPrompt + "Active protocol: grpc\n" + kPrompt);
  // With -i the word get_orders is not run, so empty input leaves only the opening.
  const auto empty = e2e::runClient(grpcShell({"-i", "get_orders"}), "");
  EXPECT_EQ(empty.exit.status, 0);
  EXPECT_EQ(empty.out, e2e::banner("grpc") + "> ");
}

TEST(ShellGrpc, OverlongLineEndsTheShellAndSaysSo) {
  const auto run = e2e::runClient(grpcShell(), "protocol\n" + std::string(70000, 'x') + "\nprotocol\n");
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.err, "Error: input line too long (over 65535 bytes); the rest of the input was not read\n");
  // The line before the overlong one is answered; the one after it is not, although it is valid.
  EXPECT_EQ(run.out, e2e::banner("grpc") + "> Active protocol: grpc\n" + kPrompt);
}

TEST(ShellGrpc, LongestLineIsRead) {
  // "protocol " is 9 bytes, so 65526 more make exactly 65535, the longest line accepted. The line
  // feed is not counted.
  const auto run = e2e::runClient(grpcShell(), "protocol " + std::string(65535 - 9, 'x') + "\nquit\n");
  EXPECT_EQ(run.out, e2e::banner("grpc") + "> Active protocol: grpc\n" + kPrompt + "Goodbye\n");
}

TEST(ShellGrpc, SignalWhileWaitingForInputEndsSilentlyWithStatus0) {
  for (int sig : {SIGINT, SIGTERM}) {
    e2e::ChildProcess child(grpcShell());
    // Waits for the prompt so that the signal finds the shell idle at its input, not still
    // starting.
    ASSERT_TRUE(
        child.waitForOutput([](const std::string& out) { return out.ends_with("> "); }, std::chrono::seconds(10)));
    child.signal(sig);
    child.signal(sig);  // a second one during the close changes nothing
    // The input stays open: the signal, not the end of the input, ends it.
    const auto exit = child.finish(std::chrono::seconds(10), false);
    EXPECT_TRUE(exit.exited) << sig;
    EXPECT_EQ(exit.status, 0) << sig;
    // A signal prints no farewell, unlike quit.
    EXPECT_EQ(child.out(), e2e::banner("grpc") + "> ") << sig;
    EXPECT_EQ(child.err(), "") << sig;
  }
}

}  // namespace
