// The shell on a terminal without a node behind it: line editing with
// history, and a terminal left as it was found, the line ended, when a
// signal or the end of the input ends the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "piped_output.h"
#include "tests/support/loopback.h"
#include "tests/support/pty_child.h"
#include "tests/support/session.h"

namespace {

using testsupport::PtyChild;

std::vector<std::string> clientArgs() {
  return {VO_CLIENT_BINARY, "-protocol", "grpc", "-grpc-addr",
          "127.0.0.1:" + std::to_string(testsupport::closedPort())};
}

TEST(ShellTerminal, EditsLinesWithHistory) {
  PtyChild child(clientArgs(), "dumb");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitFor(testsupport::banner("grpc").substr(0, 30))) << child.seen();
  ASSERT_TRUE(child.waitFor("> ")) << child.seen();
  child.type("protocol\r");
  ASSERT_TRUE(child.waitFor("Active protocol: grpc")) << child.seen();
  ASSERT_TRUE(child.waitFor("[grpc]> ")) << child.seen();
  child.type("\x10\r");  // Ctrl-P recalls the line before
  ASSERT_TRUE(child.waitFor("Active protocol: grpc")) << child.seen();
  child.type("quit\r");
  ASSERT_TRUE(child.waitFor("Goodbye")) << child.seen();
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(ShellTerminal, InterruptRestoresTheTerminal) {
  PtyChild child(clientArgs(), "dumb");
  ASSERT_TRUE(child.started());
  termios before{};
  ASSERT_EQ(tcgetattr(child.master(), &before), 0);
  ASSERT_TRUE(child.waitFor("> ")) << child.seen();
  child.type("\x03");  // Ctrl-C while the line is being edited
  EXPECT_EQ(child.exitStatus(), 0) << child.seen();
  termios after{};
  ASSERT_EQ(tcgetattr(child.master(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
}

// Ctrl-C (the signal path) and Ctrl-D (the end of the input) both leave the
// cursor at the start of a fresh line.
TEST(ShellTerminal, LeavingEndsTheLine) {
  for (const std::string key : {"\x03", "\x04"}) {
    SCOPED_TRACE(key == "\x03" ? "Ctrl-C" : "Ctrl-D");
    PtyChild child(clientArgs());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitFor("> ")) << child.seen();
    // A key typed before the editor has the terminal in its own mode may be
    // taken by the terminal's line discipline; Tab on an empty line beeps
    // only once the editor reads the keys.
    child.type("\t");
    ASSERT_TRUE(child.waitFor("\a")) << child.seen();
    child.type(key);
    EXPECT_EQ(child.exitStatus(), 0) << child.seen();
    EXPECT_NE(child.unmatched().find('\n'), std::string::npos) << child.seen();
  }
}

// A stop hands the terminal back; the continue takes it again and draws the
// edited line anew, and editing goes on where it was. (The child leads its
// own session, so the stop itself is dropped by the kernel; the handler's
// way through it is the same.)
TEST(ShellTerminal, StopAndContinueDrawTheEditedLineAgain) {
  PtyChild child(clientArgs());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitFor("> ")) << child.seen();
  child.type("\t");
  ASSERT_TRUE(child.waitFor("\a")) << child.seen();
  child.type("proto");
  ASSERT_TRUE(child.waitFor("proto")) << child.seen();
  ASSERT_EQ(kill(child.pid(), SIGTSTP), 0);
  EXPECT_TRUE(child.waitFor("\r\x1b[J")) << child.unmatched();
  EXPECT_TRUE(child.waitFor("> proto")) << child.unmatched();
  child.type("col\r");
  EXPECT_TRUE(child.waitFor("Active protocol: grpc")) << child.unmatched();
  child.type("quit\r");
  EXPECT_EQ(child.exitStatus(), 0) << child.seen();
}

// Two Tabs on an empty line list every command in columns that fit the
// terminal, down then across, each row a line of its own.
TEST(ShellTerminal, TwoTabsListInColumnsOfTheTerminalsWidth) {
  struct Case {
    unsigned short columns;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {80,
       {"auth           get_orderbook  help           place_order    subscribe",
        "cancel_order   get_orders     info           protocol       switch",
        "exit           get_positions  ping           quit"}},
      {120,
       {"auth           exit           get_orders     help           ping           protocol       subscribe",
        "cancel_order   get_orderbook  get_positions  info           place_order    quit           switch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    PtyChild child(clientArgs());
    ASSERT_TRUE(child.started());
    winsize size{};
    size.ws_row = 40;
    size.ws_col = c.columns;
    ASSERT_EQ(ioctl(child.master(), TIOCSWINSZ, &size), 0);
    ASSERT_TRUE(child.waitFor("> ")) << child.seen();
    child.type("\t");
    ASSERT_TRUE(child.waitFor("\a")) << child.seen();
    child.type("\t");
    // The terminal adds its own carriage return before each line feed.
    for (const auto& row : c.rows) EXPECT_TRUE(child.waitFor(row + "\r")) << child.unmatched();
    EXPECT_TRUE(child.waitFor("> ")) << child.unmatched();
    child.type("quit\r");
    EXPECT_EQ(child.exitStatus(), 0) << child.seen();
  }
}

// With standard output not a terminal the editor adds nothing of its own:
// Tab is not bound and nothing is drawn again.
TEST(ShellTerminal, OutputNotATerminalKeepsThePlainEditor) {
  terminaltest::PipedOutput out;
  ASSERT_TRUE(out.ok());
  PtyChild child(clientArgs(), "xterm", out.writeEnd());
  out.closeWriteEnd();
  ASSERT_TRUE(child.started());
  child.type("pl\tx\r");
  child.type("quit\r");
  EXPECT_EQ(child.exitStatus(), 0) << child.seen();
  const std::string printed = out.text();
  // The Tab stays in the line as typed, where it separates two words.
  EXPECT_NE(printed.find("Unknown command: pl. Type 'help' for commands.\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Goodbye\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\x1b[J"), std::string::npos) << printed;
}

}  // namespace
