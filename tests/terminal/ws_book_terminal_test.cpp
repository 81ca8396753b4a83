// The WebSocket shell against the real node: on a terminal it shows each
// book push as it arrives, above the line being typed; piped, the pushes
// wait in the queue and the next request drops them, as they always did.
#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <vector>

#include "piped_output.h"
#include "sandbox_node.h"
#include "tests/support/process.h"
#include "tests/support/pty_child.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PtyChild;

class WsShellBook : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(node_.start()); }
  void TearDown() override { node_.stop(); }

  std::vector<std::string> shellArgs() const { return {"-ws-url", "ws://" + node_.ws()}; }

  std::vector<std::string> shellCommand() const {
    std::vector<std::string> command = {VO_CLIENT_BINARY};
    for (const auto& arg : shellArgs()) command.push_back(arg);
    return command;
  }

  testsupport::Run oneShot(const std::vector<std::string>& command) const {
    std::vector<std::string> args = shellArgs();
    args.insert(args.end(), command.begin(), command.end());
    return testsupport::run(VO_CLIENT_BINARY, args, "", 20s);
  }

  terminaltest::SandboxNode node_;
};

TEST_F(WsShellBook, PushesAreDrawnAboveTheLineBeingTyped) {
  PtyChild shell(shellCommand());
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.waitFor("> ")) << shell.seen();
  shell.type("subscribe BTC-USD\r");
  // The node's snapshot of the book.
  ASSERT_TRUE(shell.waitFor("OrderBook [BTC-USD]: bids=0 asks=0\r")) << shell.seen();
  EXPECT_NE(shell.seen().find("Subscribed to BTC-USD"), std::string::npos) << shell.seen();
  ASSERT_TRUE(shell.waitFor("[ws]> ")) << shell.unmatched();

  shell.type("place_order BTC-USD buy lim");
  ASSERT_TRUE(shell.waitFor("place_order BTC-USD buy lim")) << shell.unmatched();
  auto placed = oneShot({"place_order", "BTC-USD", "sell", "limit", "50000", "0.1"});
  ASSERT_EQ(placed.status(), 0) << placed.err;
  // The update on a line of its own, then the prompt and the typed text
  // drawn again whole below it.
  ASSERT_TRUE(shell.waitFor("\r\x1b[JOrderBook [BTC-USD]: bids=0 asks=1\r")) << shell.unmatched();
  EXPECT_TRUE(shell.waitFor("[ws]> place_order BTC-USD buy lim")) << shell.unmatched();

  // The request after the pushes still gets its own answer.
  shell.type("it 50000 0.1\r");
  EXPECT_TRUE(shell.waitFor("\"status\": \"submitted\"")) << shell.unmatched();
  ASSERT_TRUE(shell.waitFor("[ws]> ")) << shell.unmatched();
  shell.type("quit\r");
  ASSERT_TRUE(shell.waitFor("Goodbye")) << shell.unmatched();
  EXPECT_EQ(shell.exitStatus(), 0) << shell.seen();
}

// Piped, the session prints exactly what it always printed: the pushes
// stay in the queue and get_orders drops them on its way to its answer.
TEST_F(WsShellBook, PipedSessionIsUnchanged) {
  auto shell = testsupport::Process::start(VO_CLIENT_BINARY, shellArgs());
  ASSERT_TRUE(shell);
  shell->writeInput("subscribe BTC-USD\n");
  const std::string subscribed =
      "QV DEX Trading Client [ws] - Type 'help' for commands\n> Subscribed to BTC-USD\n[ws]> ";
  ASSERT_TRUE(shell->waitForOutput([&](const std::string& out) { return out == subscribed; }, 10s));
  // A book placed now pushes an update behind the snapshot.
  ASSERT_EQ(oneShot({"place_order", "BTC-USD", "sell", "limit", "50000", "0.1"}).status(), 0);
  shell->writeInput("get_orders\nquit\n");
  const auto run = shell->wait(20s);
  EXPECT_EQ(run.status(), 0) << run.err;
  const std::string orders =
      "[\n  {\n    \"symbol\": \"BTC-USD\",\n    \"side\": \"sell\",\n    \"type\": \"limit\",\n    \"price\": "
      "50000,\n    \"size\": 0.1\n  }\n]\n";
  EXPECT_EQ(run.out, subscribed + orders + "[ws]> Goodbye\n");
  EXPECT_EQ(run.err, "");
}

// Typed on a terminal but printed into a pipe: the pushes are not shown.
TEST_F(WsShellBook, OutputNotATerminalShowsNoPushes) {
  terminaltest::PipedOutput out;
  ASSERT_TRUE(out.ok());
  PtyChild shell(shellCommand(), "xterm", out.writeEnd());
  out.closeWriteEnd();
  ASSERT_TRUE(shell.started());
  shell.type("subscribe BTC-USD\r");
  ASSERT_EQ(oneShot({"place_order", "BTC-USD", "sell", "limit", "50000", "0.1"}).status(), 0);
  shell.type("get_orders\r");
  shell.type("quit\r");
  EXPECT_EQ(shell.exitStatus(), 0) << shell.seen();
  const std::string printed = out.text();
  EXPECT_NE(printed.find("Subscribed to BTC-USD\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"side\": \"sell\""), std::string::npos) << printed;
  EXPECT_EQ(printed.find("OrderBook"), std::string::npos) << printed;
}

}  // namespace
