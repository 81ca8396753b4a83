// The shell on a terminal against the real node over gRPC: completion,
// history, and order-book lines that arrive while a command is typed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sandbox_node.h"
#include "tests/support/process.h"
#include "tests/support/pty_child.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PtyChild;

class ShellOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node_.start());
    grpcAddr_ = node_.grpc();
    shell_.emplace(std::vector<std::string>{VO_CLIENT_BINARY, "-protocol", "grpc", "-grpc-addr", grpcAddr_});
    ASSERT_TRUE(shell_->started());
    ASSERT_TRUE(shell_->waitFor("> ")) << shell_->seen();
  }

  void TearDown() override {
    if (shell_ && shell_->started()) {
      shell_->type("quit\r");
      EXPECT_EQ(shell_->exitStatus(), 0) << shell_->seen();
    }
    node_.stop();
  }

  // A one-shot client beside the shell.
  testsupport::Run oneShot(const std::vector<std::string>& command) {
    std::vector<std::string> args = {"-protocol", "grpc", "-grpc-addr", grpcAddr_};
    args.insert(args.end(), command.begin(), command.end());
    return testsupport::run(VO_CLIENT_BINARY, args, "", 20s);
  }

  terminaltest::SandboxNode node_;
  std::string grpcAddr_;
  std::optional<PtyChild> shell_;
};

TEST_F(ShellOnTerminal, TabCompletesCommandsAndTheirArguments) {
  struct Case {
    std::string keys;
    std::string output;
  };
  const Case cases[] = {
      {"proto\t\r", "Active protocol: grpc"},
      {"sw\tg\t\r", "Switched to grpc"},
      {"SWI\tGR\t\r", "Switched to grpc"},
      {"place_order BTC-USD s\tl\t50000 0.5\r", "\"status\": \"OPEN\""},
      {"pl\tBTC-USD b\tm\t0 0.1\r", "\"status\": \"FILLED\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    shell_->type(c.keys);
    EXPECT_TRUE(shell_->waitFor(c.output)) << shell_->unmatched();
    ASSERT_TRUE(shell_->waitFor("[grpc]> ")) << shell_->unmatched();
  }
}

TEST_F(ShellOnTerminal, TwoTabsListTheCandidates) {
  shell_->type("place_order BTC-USD buy \t\t");
  EXPECT_TRUE(shell_->waitFor("limit       market      stop        stop_limit\r")) << shell_->unmatched();
  // The line as typed so far is drawn again below the list.
  EXPECT_TRUE(shell_->waitFor("> place_order BTC-USD buy ")) << shell_->unmatched();
  shell_->type("\x15");  // Ctrl-U: nothing of it is run
}

TEST_F(ShellOnTerminal, TabCompletesTheSymbolsTheNodeLists) {
  // The first Tab asks the node in the background; until the answer is in
  // nothing is offered, so ask again until the symbol shows (bounded).
  shell_->type("subscribe ");
  bool completed = false;
  for (int attempt = 0; attempt < 50 && !completed; ++attempt) {
    shell_->type("ET\t");
    shell_->drain(100);
    // libedit draws only what changed: the letters after the typed ones.
    completed = shell_->unmatched().find("H-USD ") != std::string::npos;
    if (!completed) shell_->type("\x7f\x7f");  // rub out the two letters
  }
  ASSERT_TRUE(completed) << shell_->seen();
  shell_->type("\r");
  EXPECT_TRUE(shell_->waitFor("Subscribed to ETH-USD")) << shell_->unmatched();
}

TEST_F(ShellOnTerminal, HistoryRecallsCommandsButNotAuthLines) {
  shell_->type("protocol\r");
  ASSERT_TRUE(shell_->waitFor("Active protocol: grpc")) << shell_->unmatched();
  shell_->type("auth alice s3cret\r");
  ASSERT_TRUE(shell_->waitFor("Auth requires WebSocket connection")) << shell_->unmatched();
  ASSERT_TRUE(shell_->waitFor("[grpc]> ")) << shell_->unmatched();
  shell_->type("\x1b[A");  // the up arrow skips the auth line: it holds a secret
  EXPECT_TRUE(shell_->waitFor("protocol")) << shell_->unmatched();
  shell_->type("\x1b[A");  // nothing older
  shell_->type("\r");
  EXPECT_TRUE(shell_->waitFor("Active protocol: grpc")) << shell_->unmatched();
  EXPECT_EQ(shell_->seen().find("s3cret", shell_->seen().find("Auth requires")), std::string::npos);
}

TEST_F(ShellOnTerminal, StreamLineArrivingWhileTypingLeavesTheTypedTextIntact) {
  shell_->type("subscribe BTC-USD\r");
  ASSERT_TRUE(shell_->waitFor("OrderBook [BTC-USD]: bids=0 asks=0")) << shell_->unmatched();
  ASSERT_TRUE(shell_->waitFor("[grpc]> ")) << shell_->unmatched();
  shell_->type("place_order BTC-USD buy lim");
  ASSERT_TRUE(shell_->waitFor("place_order BTC-USD buy lim")) << shell_->unmatched();

  auto placed = oneShot({"place_order", "BTC-USD", "sell", "limit", "50000", "0.1"});
  ASSERT_EQ(placed.status(), 0) << placed.err;
  // The update goes on a line of its own, then the prompt and the typed
  // text are drawn again whole below it.
  ASSERT_TRUE(shell_->waitFor("\r\x1b[JOrderBook [BTC-USD]: bids=0 asks=1\r")) << shell_->unmatched();
  EXPECT_TRUE(shell_->waitFor("[grpc]> place_order BTC-USD buy lim")) << shell_->unmatched();

  shell_->type("it 50000 0.1\r");
  EXPECT_TRUE(shell_->waitFor("\"status\": \"FILLED\"")) << shell_->unmatched();
  ASSERT_TRUE(shell_->waitFor("[grpc]> ")) << shell_->unmatched();
}

TEST_F(ShellOnTerminal, ResizeWhileTypingDrawsTheLineAgain) {
  shell_->type("protoc");
  ASSERT_TRUE(shell_->waitFor("protoc")) << shell_->unmatched();
  winsize narrow{};
  narrow.ws_row = 40;
  narrow.ws_col = 50;
  ASSERT_EQ(ioctl(shell_->master(), TIOCSWINSZ, &narrow), 0);  // SIGWINCH to the shell
  EXPECT_TRUE(shell_->waitFor("\r\x1b[J> protoc")) << shell_->unmatched();
  shell_->type("ol\r");
  EXPECT_TRUE(shell_->waitFor("Active protocol: grpc")) << shell_->unmatched();
  ASSERT_TRUE(shell_->waitFor("[grpc]> ")) << shell_->unmatched();
}

}  // namespace
