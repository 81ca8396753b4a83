/*
 * Runs the client binary as a child process with bad flags, unreachable nodes or an early signal,
 * and compares its exit status and both output streams with expected text. Each test starts its
 * own process, so no state passes between them. The status tells the stage: 0 for help, 2 for
 * flags that do not parse, 1 for an unknown protocol or a failed connection or command. The tests
 * go through runClient, except the signal test, which drives a ChildProcess itself because it has
 * to act while the client runs.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "child_process.h"
#include "expect.h"

namespace {

using e2e::runClient;

TEST(Startup, HelpPrintsUsageOnStandardErrorAndSucceeds) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    // The undefined flag behind the help flag must not be reported: parsing ends at the help flag.
    const auto run = runClient({flag, "-nosuch"});
    EXPECT_TRUE(run.exit.exited) << flag;
    EXPECT_EQ(run.exit.status, 0) << flag;
    EXPECT_EQ(run.out, "") << flag;
    EXPECT_EQ(run.err, e2e::usageOf(VO_CLIENT_BINARY)) << flag;
  }
}

TEST(Startup, FlagErrorsPrintTheErrorAndUsageWithStatus2) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-protocol"}, "flag needs an argument: -protocol"},
      {{"-v=maybe", "get_orders"}, "invalid boolean value \"maybe\" for -v: parse error"},
  };
  for (const auto& [args, error] : cases) {
    const auto run = runClient(args);
    EXPECT_EQ(run.exit.status, 2) << error;
    EXPECT_EQ(run.out, "") << error;
    EXPECT_EQ(run.err, error + "\n" + e2e::usageOf(VO_CLIENT_BINARY));
  }
}

TEST(Startup, UnknownProtocolIsRefusedExactly) {
  for (const std::string protocol : {"WS", "", "tcp", " ws"}) {
    const auto run = runClient({"-protocol", protocol, "get_orders"});
    EXPECT_EQ(run.exit.status, 1) << protocol;
    EXPECT_EQ(run.out, "") << protocol;
    EXPECT_EQ(run.err, "Unknown protocol: " + protocol + " (use ws or grpc)\n");
  }
}

TEST(Startup, WebSocketDialFailures) {
  const std::string closed = "ws://127.0.0.1:" + std::to_string(e2e::closedPort());
  {
    const auto run = runClient({"-ws-url", closed, "-v", "get_orders"});
    EXPECT_EQ(run.exit.status, 1);
    EXPECT_EQ(run.out, "");
    // rfind from position 0 is a starts-with test; the text after the prefix is left open.
    EXPECT_EQ(run.err.rfind("WebSocket connection failed: dial failed: ", 0), 0u) << run.err;
    // The first newline is also the last character, so the error is a single line. An empty text
    // would pass here, as both sides become npos, but the check above rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  for (const char* url : {"http://127.0.0.1:1", "ws://user:pw@127.0.0.1:1", "nonsense"}) {
    const auto run = runClient({"-ws-url", url, "get_orders"});
    EXPECT_EQ(run.exit.status, 1) << url;
    EXPECT_EQ(run.out, "") << url;
    EXPECT_EQ(run.err, "WebSocket connection failed: dial failed: malformed ws or wss URL\n") << url;
  }
}

TEST(Startup, SignalBeforeTheSignalTaskIsArmedHasItsDefaultEffect) {
  // The dial connects to a socket that never answers the upgrade, so the
  // client is still in start-up when the signal arrives.
  e2e::SilentListener listener;
  e2e::ChildProcess child({"-ws-url", "ws://127.0.0.1:" + std::to_string(listener.port()), "get_orders"});
  // Nothing is printed while the dial waits, so there is no output to wait for and a fixed pause
  // is used.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  child.signal(SIGINT);
  const auto exit = child.finish(std::chrono::seconds(5));
  EXPECT_FALSE(exit.timedOut);
  EXPECT_FALSE(exit.exited);
  EXPECT_EQ(exit.termSignal, SIGINT);
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(child.err(), "");
}

TEST(Startup, GrpcStartsWithoutANodeAndIgnoresCredentials) {
  const std::string addr = "127.0.0.1:" + std::to_string(e2e::closedPort());
  const auto run = runClient(
      {"-protocol", "grpc", "-grpc-addr", addr, "-key", "KEY-e2e-1", "-secret", "SECRET-e2e-1", "-v", "ping"});
  EXPECT_EQ(run.exit.status, 1);
  // The connected line appears although the port is closed: no connection is needed until the
  // ping, which then reports the failure.
  EXPECT_EQ(run.out, "Connected to QV DEX via gRPC\n");
  EXPECT_EQ(run.err.rfind("Error: grpc Ping failed: rpc error: code = Unavailable desc = ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("SECRET-e2e-1"), std::string::npos);
}

}  // namespace
