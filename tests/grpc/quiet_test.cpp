#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "client/grpc/grpc_client.h"
#include "client/grpc/quiet.h"

namespace {

// Its own binary: the environment must be set before gRPC first starts.
TEST(Quiet, NoLibraryOutputEvenWhenTheEnvironmentAsksForIt) {
  setenv("GRPC_VERBOSITY", "DEBUG", 1);
  setenv("GRPC_TRACE", "all", 1);
  char path[] = "/tmp/grpc-quiet-XXXXXX";
  const int fd = mkstemp(path);
  unlink(path);
  const int savedOut = dup(1);
  const int savedErr = dup(2);
  dup2(fd, 1);
  dup2(fd, 2);

  grpcclient::silenceGrpcLogging();
  {
    auto client = grpcclient::GrpcClient::NewGrpcClient("127.0.0.1:1", false);
    ASSERT_TRUE(client.ok());
    const core::CallContext ctx;
    EXPECT_FALSE(client.value()->Ping(ctx).ok());
    EXPECT_FALSE(client.value()->Subscribe(ctx, "BTC-USD").ok());
  }

  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  const off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  EXPECT_EQ(size, 0);
}

}  // namespace
