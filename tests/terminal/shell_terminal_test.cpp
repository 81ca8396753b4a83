// The shell on a terminal without a node behind it: line editing with
// history, and a terminal left as it was found, the line ended, when a
// signal or the end of the input ends the shell.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "expect.h"
#include "pty_child.h"

namespace {

using ptytest::PtyChild;

std::vector<std::string> clientArgs() {
  return {VO_CLIENT_BINARY, "-protocol", "grpc", "-grpc-addr", "127.0.0.1:" + std::to_string(e2e::closedPort())};
}

TEST(ShellTerminal, EditsLinesWithHistory) {
  PtyChild child(clientArgs(), "dumb");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitFor(e2e::banner("grpc").substr(0, 30))) << child.seen();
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

}  // namespace
