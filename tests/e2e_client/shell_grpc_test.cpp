// Shell sessions over gRPC with no node behind the address: every command
// here is answered without a call, so the whole output is known.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "child_process.h"
#include "expect.h"

namespace {

std::vector<std::string> grpcShell(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-protocol", "grpc", "-grpc-addr", "127.0.0.1:" + std::to_string(e2e::closedPort())};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

const std::string kPrompt = "[grpc]> ";

TEST(ShellGrpc, ScriptedSessionByteForByte) {
  const std::string input =
      "help\n"
      "\n"
      " \t \xC2\xA0\n"
      "PROTOCOL\n"
      "switch WS\n"
      "switch tcp\n"
      "Switch GRPC\n"
      "auth key\n"
      "auth key secret\n"
      "FOO bar\n"
      "cancel_order abc\n"
      "cancel_order -1\n"
      "place_order a b c\n"
      "place_order a b c abc 1\n"
      "place_order a b c 1 1_\n"
      "get_orderbook\n"
      "subscribe\n"
      "\xC3\x89XIT\n"
      "QUIT now\n"
      "protocol\n";
  const auto run = e2e::runClient(grpcShell(), input);
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, e2e::banner("grpc") + "> " + e2e::kHelp + kPrompt + "> " + "> " + "Active protocol: grpc\n" +
                         kPrompt + "Switch failed: websocket client not connected\n" + kPrompt +
                         "Switch failed: unknown protocol: tcp\n" + kPrompt + "Switched to grpc\n" + kPrompt +
                         "Usage: auth <api_key> <api_secret>\n" + kPrompt + "Auth requires WebSocket connection\n" +
                         kPrompt + "Unknown command: foo. Type 'help' for commands.\n" + kPrompt +
                         "Invalid order ID\n" + kPrompt + "Invalid order ID\n" + kPrompt +
                         "Usage: place_order <symbol> <side> <type> <price> <size>\n" + kPrompt +
                         "Invalid price or size\n" + kPrompt + "Invalid price or size\n" + kPrompt +
                         "Usage: subscribe <symbol>\n" + kPrompt + "Usage: subscribe <symbol>\n" + kPrompt +
                         "Unknown command: \xC3\xA9xit. Type 'help' for commands.\n" + kPrompt + "Goodbye\n");
}

TEST(ShellGrpc, EndOfInputEndsWithoutFarewell) {
  // The last line counts without its line feed; CRLF lines read as lines.
  const auto run = e2e::runClient(grpcShell(), "protocol\r\nprotocol");
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.out, e2e::banner("grpc") + "> Active protocol: grpc\n" + kPrompt + "Active protocol: grpc\n" + kPrompt);
  const auto empty = e2e::runClient(grpcShell({"-i", "get_orders"}), "");
  EXPECT_EQ(empty.exit.status, 0);
  EXPECT_EQ(empty.out, e2e::banner("grpc") + "> ");
}

TEST(ShellGrpc, OverlongLineEndsTheShellAndSaysSo) {
  const auto run = e2e::runClient(grpcShell(), "protocol\n" + std::string(70000, 'x') + "\nprotocol\n");
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.err, "Error: input line too long (over 65535 bytes); the rest of the input was not read\n");
  EXPECT_EQ(run.out, e2e::banner("grpc") + "> Active protocol: grpc\n" + kPrompt);
}

TEST(ShellGrpc, LongestLineIsRead) {
  const auto run = e2e::runClient(grpcShell(), "protocol " + std::string(65535 - 9, 'x') + "\nquit\n");
  EXPECT_EQ(run.out, e2e::banner("grpc") + "> Active protocol: grpc\n" + kPrompt + "Goodbye\n");
}

TEST(ShellGrpc, SignalWhileWaitingForInputEndsSilentlyWithStatus0) {
  for (int sig : {SIGINT, SIGTERM}) {
    e2e::ChildProcess child(grpcShell());
    ASSERT_TRUE(
        child.waitForOutput([](const std::string& out) { return out.ends_with("> "); }, std::chrono::seconds(10)));
    child.signal(sig);
    child.signal(sig);  // a second one during the close changes nothing
    // The input stays open: the signal, not the end of the input, ends it.
    const auto exit = child.finish(std::chrono::seconds(10), false);
    EXPECT_TRUE(exit.exited) << sig;
    EXPECT_EQ(exit.status, 0) << sig;
    EXPECT_EQ(child.out(), e2e::banner("grpc") + "> ") << sig;
    EXPECT_EQ(child.err(), "") << sig;
  }
}

}  // namespace
