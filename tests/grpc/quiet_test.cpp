/*
 * Checks that gRPC writes nothing to stdout or stderr once silenced, even with its debug variables
 * set; both descriptors are captured before the silencing call, and a ping and a subscription that
 * must fail then give the library reason to log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "client/grpc/grpc_client.h"
#include "grpc_support/quiet.h"
#include "tests/support/capture.h"

namespace {

// Its own binary: the environment must be set before gRPC first starts.
TEST(Quiet, NoLibraryOutputEvenWhenTheEnvironmentAsksForIt) {
  setenv("GRPC_VERBOSITY", "DEBUG", 1);
  setenv("GRPC_TRACE", "all", 1);
  testsupport::Capture out(STDOUT_FILENO);
  testsupport::Capture err(STDERR_FILENO);

  grpcsupport::silenceGrpcLogging();
  {
    // Closing this scope destroys the client first, so output from its teardown is captured too.
    auto client = client::rpc::GrpcClient::NewGrpcClient("127.0.0.1:1", false);
    ASSERT_TRUE(client.ok());
    const client::core::CallContext ctx;
    EXPECT_FALSE(client.value()->Ping(ctx).ok());
    EXPECT_FALSE(client.value()->Subscribe(ctx, "BTC-USD").ok());
  }

  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(out.text(), "");
}

}  // namespace
