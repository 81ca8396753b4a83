#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "proto/doded.grpc.pb.h"
#include "tests/node/node_process.h"
#include "tests/node/ws_test_client.h"

namespace {

using namespace std::chrono_literals;
using nodetest::Process;

const std::string kNode = VO_NODE_BINARY;
const std::vector<std::string> kFreePorts = {"-ws-addr", "127.0.0.1:0", "-grpc-addr", "127.0.0.1:0"};

std::vector<std::string> withFreePorts(std::vector<std::string> args) {
  args.insert(args.begin(), kFreePorts.begin(), kFreePorts.end());
  return args;
}

TEST(NodeBinary, PrintsListeningLinesAndClosesWith1001OnSigterm) {
  for (int signal : {SIGTERM, SIGINT}) {
    auto node = Process::start(kNode, kFreePorts);
    ASSERT_TRUE(node);
    auto ports = nodetest::readListeningLines(*node);
    ASSERT_TRUE(ports) << ports.error().message;
    auto client = nodetest::WsTestClient::connect(ports->ws);
    ASSERT_TRUE(client) << client.error().message;
    ASSERT_TRUE((*client)->readObject());

    node->signal(signal);
    auto end = (*client)->readText();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, "closed: 1001");
    auto result = node->wait(10s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");  // the two lines were read already
  }
}

TEST(NodeBinary, SigtermEndsOpenGrpcStreams) {
  auto node = Process::start(kNode, kFreePorts);
  ASSERT_TRUE(node);
  auto ports = nodetest::readListeningLines(*node);
  ASSERT_TRUE(ports) << ports.error().message;
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(ports->grpc), grpc::InsecureChannelCredentials());
  auto stub = doded::DODEDService::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 20s);
  doded::StreamOrderBookRequest request;
  request.set_symbol("BTC-USD");
  auto reader = stub->StreamOrderBook(&context, request);
  doded::OrderBookUpdate update;
  ASSERT_TRUE(reader->Read(&update));

  node->signal(SIGTERM);
  EXPECT_FALSE(reader->Read(&update));
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_EQ(node->wait(10s).status, 0);
}

TEST(NodeBinary, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errPart;
  };
  std::vector<Case> cases = {
      {{"-h"}, 0, "Usage of vo-roziro-node:"},
      {{"--help"}, 0, "-ws-addr"},
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"-ws-addr"}, 2, "flag needs an argument: -ws-addr"},
      {{"-ws-addr", "127.0.0.1"}, 2, "missing port"},
      {{"-grpc-addr=127.0.0.1:99999"}, 2, "invalid port"},
      {{"-markets", " , "}, 2, "no symbol"},
      {{"-key", "k"}, 2, "-key and -secret go together"},
      {{"stray"}, 2, "unexpected argument: stray"},
  };
  for (const Case& c : cases) {
    auto result = nodetest::run(kNode, c.args, 10s);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_NE(result.err.find(c.errPart), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(NodeBinary, PortInUseFailsWithStatus1) {
  auto first = Process::start(kNode, kFreePorts);
  ASSERT_TRUE(first);
  auto ports = nodetest::readListeningLines(*first);
  ASSERT_TRUE(ports);
  auto second =
      nodetest::run(kNode, {"-ws-addr", "127.0.0.1:" + std::to_string(ports->ws), "-grpc-addr", "127.0.0.1:0"}, 10s);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("cannot listen"), std::string::npos) << second.err;
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(10s).status, 0);
}

// The secret may come from the environment, and -v never shows it.
TEST(NodeBinary, SecretFromEnvironmentIsCheckedAndNeverLogged) {
  auto node = Process::start(kNode, withFreePorts({"-v", "-key", "trader"}), {"VO_ROZIRO_NODE_SECRET=hunter2"});
  ASSERT_TRUE(node);
  auto ports = nodetest::readListeningLines(*node);
  ASSERT_TRUE(ports) << ports.error().message;
  auto client = nodetest::WsTestClient::connect(ports->ws);
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->readObject());
  auto refused = (*client)->request("auth", "a1", {{"apiKey", "trader"}, {"apiSecret", "hunter3"}});
  ASSERT_TRUE(refused);
  EXPECT_NE(nodetest::textOf(*refused, "error"), "");
  auto accepted = (*client)->request("auth", "a2", {{"apiKey", "trader"}, {"apiSecret", "hunter2"}});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(nodetest::textOf(*accepted, "error"), "");
  node->signal(SIGTERM);
  auto result = node->wait(10s);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("\"type\":\"auth\""), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("hunter"), std::string::npos) << result.err;
}

// Requests whose texts are not UTF-8 fail to decode on the node: each is
// answered with its gRPC error, and the node's standard error gets at
// most the -v line of each, never the library's own complaints.
TEST(NodeBinary, MalformedGrpcRequestsLeaveTheLogQuiet) {
  google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
  constexpr int kRequests = 200;
  for (bool verbose : {false, true}) {
    auto node =
        Process::start(kNode, withFreePorts(verbose ? std::vector<std::string>{"-v"} : std::vector<std::string>{}),
                       {"GRPC_VERBOSITY=DEBUG"});
    ASSERT_TRUE(node);
    auto ports = nodetest::readListeningLines(*node);
    ASSERT_TRUE(ports) << ports.error().message;
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(ports->grpc), grpc::InsecureChannelCredentials());
    auto stub = doded::DODEDService::NewStub(channel);
    doded::PlaceOrderRequest request;
    request.set_symbol("BTC\xff-USD");
    request.set_user_id("\xc3\x28");
    request.set_price(1);
    request.set_size(1);
    for (int i = 0; i < kRequests; ++i) {
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + 10s);
      doded::PlaceOrderResponse response;
      EXPECT_FALSE(stub->PlaceOrder(&context, request, &response).ok());
    }
    node->signal(SIGTERM);
    auto result = node->wait(10s);
    EXPECT_EQ(result.status, 0);
    size_t lines = static_cast<size_t>(std::count(result.err.begin(), result.err.end(), '\n'));
    if (verbose) {
      EXPECT_LE(lines, kRequests + 1u) << result.err.substr(0, 2000);  // + the stopping line
    } else {
      EXPECT_EQ(result.err, "");
    }
  }
}

}  // namespace
