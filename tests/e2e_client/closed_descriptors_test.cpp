// The client started with standard input, output or error closed: what it
// opens itself never takes their place, so it reads no command from its own
// descriptors and writes nothing into them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "ws_node.h"

namespace {

TEST(ClosedDescriptors, NothingIsReadFromOrWrittenToTheClientsOwnDescriptors) {
  struct Case {
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
    std::string out;          // when standard output is open
    std::string err;          // when standard error is open
    std::string onlyRequest;  // the type of the one request the node gets, or none
  };
  const Case cases[] = {
      {{STDIN_FILENO}, {"-i"}, 0, e2e::banner("ws") + "> ", "", ""},
      {{STDIN_FILENO}, {"-protocol", "grpc", "-i"}, 0, e2e::banner("grpc") + "> ", "", ""},
      {{STDOUT_FILENO}, {"get_orders"}, 0, "", "", "get_orders"},
      {{STDERR_FILENO}, {"cancel_order", "404"}, 1, "", "", "cancel_order"},
      {{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, {"cancel_order", "404"}, 1, "", "", "cancel_order"},
  };
  for (const Case& c : cases) {
    wsfixture::Server server({.handler = e2e::answerLikeANode});
    std::vector<std::string> args = c.args;
    args.insert(args.begin(),
                {"-ws-url", server.url(), "-grpc-addr", "127.0.0.1:" + std::to_string(e2e::closedPort())});
    const auto run = e2e::runClient(args, "", std::chrono::seconds(20), {.closed = c.closed});
    const std::string where = ::testing::PrintToString(c.closed) + " " + ::testing::PrintToString(c.args);
    EXPECT_TRUE(run.exit.exited) << where;
    EXPECT_EQ(run.exit.status, c.status) << where;
    EXPECT_EQ(run.out, c.out) << where;
    EXPECT_EQ(run.err, c.err) << where;
    const auto received = server.received();
    if (c.onlyRequest.empty()) {
      EXPECT_TRUE(received.empty()) << where << ": " << ::testing::PrintToString(received);
    } else {
      ASSERT_EQ(received.size(), 1u) << where << ": " << ::testing::PrintToString(received);
      EXPECT_EQ(wsfixture::typeOf(received[0]), c.onlyRequest) << where;
    }
  }
}

}  // namespace
