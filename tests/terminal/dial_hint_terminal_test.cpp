// A failed dial on a terminal: the error, then a hint for the mistakes a
// newcomer makes; with standard error redirected, the error alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sandbox_node.h"
#include "tests/support/loopback.h"
#include "tests/support/pty_child.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PtyChild;

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string error;  // the first line on standard error
  std::string hint;   // the line under it, on a terminal only
};

// Each test has a node of its own. A failed start is fatal in SetUp, so the test body is then
// skipped; stopping the node also checks that it exits with status 0.
class DialHint : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(node_.start()); }
  void TearDown() override { node_.stop(); }

  // Built on call, since the addresses hold ports known only after the node has started. The first
  // four cases reach the running node in a wrong way, the last two dial a closed port.
  std::vector<Case> cases() const {
    const std::string closed = "127.0.0.1:" + std::to_string(testsupport::closedPort());
    // Two cases share this error up to "all addresses;" but expect different hints, so the hint
    // cannot be chosen from that text alone.
    const std::string grpcFailed = "Error: grpc GetOrders failed: rpc error: code = Unavailable desc = ";
    return {
        {"ws at the gRPC port",
         {"-ws-url", "ws://" + node_.grpc(), "get_orders"},
         "WebSocket connection failed: dial failed: bad version",
         "hint: that port does not speak WebSocket; is it the node's gRPC port?"},
        {"wss at a plain node",
         {"-ws-url", "wss://" + node_.ws(), "get_orders"},
         "WebSocket connection failed: dial failed: tls: stream truncated",
         "hint: the node does not speak TLS; try ws://"},
        {"gRPC address with a scheme",
         {"-protocol", "grpc", "-grpc-addr", "http://" + node_.grpc(), "get_orders"},
         grpcFailed + "DNS resolution failed for http://" + node_.grpc() + ":",
         "hint: give host:port, without a scheme"},
        {"gRPC at the WebSocket port",
         {"-protocol", "grpc", "-grpc-addr", node_.ws(), "get_orders"},
         grpcFailed + "failed to connect to all addresses;",
         "hint: that port does not speak gRPC; is it the node's WebSocket port?"},
        {"no WebSocket node",
         {"-ws-url", "ws://" + closed, "get_orders"},
         "WebSocket connection failed: dial failed: dial tcp " + closed + ": connection refused",
         "hint: is the node running? `scripts/demo` starts one"},
        {"no gRPC node",
         {"-protocol", "grpc", "-grpc-addr", closed, "get_orders"},
         grpcFailed + "failed to connect to all addresses;",
         "hint: is the node running? `scripts/demo` starts one"},
    };
  }

  terminaltest::SandboxNode node_;
};

std::vector<std::string> client(const std::vector<std::string>& args) {
  std::vector<std::string> all = {VO_CLIENT_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

TEST_F(DialHint, OnATerminalTheHintFollowsTheError) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    PtyChild child(client(c.args));
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.exitStatus(), 1) << child.seen();
    const std::string& seen = child.seen();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: details after the expected text are left open.
    ASSERT_EQ(seen.rfind(c.error, 0), 0u) << seen;
    // The terminal writes CR LF for the line feed.
    const size_t end = seen.find("\r\n");
    ASSERT_NE(end, std::string::npos) << seen;
    // Compares the whole rest, so a second hint or a stray line fails too.
    EXPECT_EQ(seen.substr(end + 2), c.hint + "\r\n") << seen;
  }
}

TEST_F(DialHint, StandardErrorRedirectedGetsNoHint) {
  std::string pattern = ::testing::TempDir() + "vo-dial-hint-XXXXXX";
  // Writes the real name over the X's in pattern, so path must be copied after this call.
  const int fd = mkstemp(pattern.data());
  const std::string path = pattern;
  ASSERT_GE(fd, 0);
  close(fd);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Input and output on the terminal, standard error into a file.
    std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", path};
    // After -c and its script, sh takes the next word as $0, here the file, and the rest as "$@",
    // the client's command line. The redirection empties the file for each case, and exec makes
    // the exit status the client's own.
    for (const auto& arg : client(c.args)) args.push_back(arg);
    PtyChild child(args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.exitStatus(), 1) << child.seen();
    EXPECT_EQ(child.seen(), "");
    std::ifstream in(path);
    const std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    // The first line feed is also the last character: exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err.find("hint:"), std::string::npos) << err;
  }
  unlink(path.c_str());
}

}  // namespace
