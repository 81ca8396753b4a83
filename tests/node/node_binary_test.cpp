/*
 * Runs the built node as a child process and checks what can be seen from outside: exit status,
 * output, the process list, and answers over WebSocket and gRPC. Tests of a working node go
 * through startNode, which launches it on free ports and hands back those it printed; they then
 * connect clients, send a signal and wait for status 0. Tests of a refusal use testsupport::run,
 * which gives back the status and output of a node that ends by itself. Log checks come after the
 * wait, when the output is complete.
 */
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <google/protobuf/stubs/logging.h>

#include <google/protobuf/descriptor.pb.h>
#include <algorithm>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "proto/doded.grpc.pb.h"
#include "tests/node/grpc_std/health.grpc.pb.h"
#include "tests/node/grpc_std/reflection.grpc.pb.h"
#include "tests/support/process.h"
#include "tests/support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Process;

const std::string kNode = VO_NODE_BINARY;
// Port 0 lets the system choose a free port, so nodes of tests running side by side do not
// collide.
const std::vector<std::string> kFreePorts = {"-ws-addr", "127.0.0.1:0", "-grpc-addr", "127.0.0.1:0"};

std::shared_ptr<grpc::Channel> channelTo(uint16_t port) {
  return grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
}

std::vector<std::string> withFreePorts(std::vector<std::string> args) {
  args.insert(args.begin(), kFreePorts.begin(), kFreePorts.end());
  return args;
}

// The node on free ports, with the ports it printed.
struct Started {
  std::unique_ptr<Process> node;
  testsupport::NodePorts ports;
};
// Both ways to fail come back as an error: the process did not start, or its listening lines could
// not be read. On success the node has already announced its ports, so a test can connect at once
// without polling.
base::Result<Started> startNode(const std::vector<std::string>& args = {}, const testsupport::Launch& launch = {}) {
  auto node = Process::start(kNode, withFreePorts(args), launch);
  if (!node) return base::makeError("cannot start " + kNode);
  auto ports = testsupport::readListeningLines(*node);
  if (!ports) return ports.error();
  // The process moves into the result, which then owns it. Tests bind references into that result,
  // so it has to outlive their use of node and ports.
  return Started{std::move(node), *ports};
}

TEST(NodeBinary, PrintsListeningLinesAndClosesWith1001OnSigterm) {
  // A signal ends the node, so each of the two gets a fresh one.
  for (int signal : {SIGTERM, SIGINT}) {
    auto started = startNode();
    ASSERT_TRUE(started) << started.error().message;
    auto& [node, ports] = *started;
    auto client = testsupport::WsClient::connectGreeted(ports.ws);
    ASSERT_TRUE(client) << client.error().message;

    node->signal(signal);
    // The close arrives as a failed read whose message carries the code. 1001 is the WebSocket
    // code for an endpoint that is going away.
    auto end = (*client)->readText();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, "closed: 1001");
    auto result = node->wait(10s);
    EXPECT_EQ(result.status(), 0) << result.err;
    EXPECT_EQ(result.out, "");  // the two lines were read already
  }
}

TEST(NodeBinary, SigtermEndsOpenGrpcStreams) {
  auto started = startNode();
  ASSERT_TRUE(started) << started.error().message;
  auto& [node, ports] = *started;
  auto channel = channelTo(ports.grpc);
  auto stub = doded::DODEDService::NewStub(channel);
  grpc::ClientContext context;
  // The deadline bounds the reads below: a node that left the stream open would fail the test
  // instead of hanging it.
  context.set_deadline(std::chrono::system_clock::now() + 20s);
  doded::StreamOrderBookRequest request;
  request.set_symbol("BTC-USD");
  auto reader = stub->StreamOrderBook(&context, request);
  doded::OrderBookUpdate update;
  // A first update proves the stream is open on the node before the signal is sent; otherwise the
  // test could pass on a call that had not begun.
  ASSERT_TRUE(reader->Read(&update));

  node->signal(SIGTERM);
  EXPECT_FALSE(reader->Read(&update));
  // Read returning false says just that the stream is over. The OK status shows that the node
  // ended it itself, where a dropped connection would give an error.
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_EQ(node->wait(10s).status(), 0);
}

// The usage text follows the line that names the fault.
TEST(NodeBinary, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  };
  const std::string usage = "Usage of vo-roziro-node:";
  // Asking for help is a success with status 0, while a command line at fault ends with 2.
  std::vector<Case> cases = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"-ws-addr"}, 2, "flag needs an argument: -ws-addr"},
      {{"-ws-addr", "127.0.0.1"}, 2, "invalid value for flag -ws-addr: address 127.0.0.1: missing port"},
      {{"-grpc-addr=127.0.0.1:99999"}, 2, "invalid value for flag -grpc-addr: address 127.0.0.1:99999: invalid port"},
      {{"-markets", " , "}, 2, "invalid value for flag -markets: no symbol given"},
      {{"-key", "k"}, 2, "-key and -secret go together: give both or neither"},
      {{"stray"}, 2, "unexpected argument: stray"},
  };
  for (const Case& c : cases) {
    auto result = testsupport::run(kNode, c.args, "", 10s);
    EXPECT_EQ(result.status(), c.status) << c.args[0];
    const std::string first = result.err.substr(0, result.err.find('\n'));
    EXPECT_EQ(first, c.firstLine) << c.args[0];
    // With no newline in the output, first is the whole text and first.size() + 1 lies past its
    // end, where substr would throw; min turns that into an empty rest.
    const std::string rest = result.err.substr(std::min(result.err.size(), first.size() + 1));
    // For -h the usage line was already taken as the first line, so the flags follow directly. For
    // a fault the first line is the message, and the usage line stands between it and the flags.
    EXPECT_EQ(rest.rfind(c.status == 0 ? "  -grpc-addr string\n" : usage + "\n  -grpc-addr string\n", 0), 0u)
        << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// gRPC sizes its thread pools by gpr_cpu_num_cores, which the node
// defines as the CPUs it may use. That holds only while every gRPC library
// is bound to the node's definition rather than libgpr's (the machine's
// CPUs): the dynamic linker's own account of the bindings shows which.
TEST(NodeBinary, GrpcLibrariesTakeTheNodesCpuCount) {
  testsupport::Launch launch;
  // LD_BIND_NOW makes the linker resolve functions at start instead of at their first call, so the
  // binding shows up even though -h makes no use of gRPC. LD_DEBUG=bindings writes one line for
  // each binding to standard error.
  launch.env = {"LD_BIND_NOW=1", "LD_DEBUG=bindings"};
  auto result = testsupport::run(kNode, {"-h"}, "", 10s, launch);
  ASSERT_EQ(result.status(), 0);
  const std::string node = kNode.substr(kNode.rfind('/') + 1);
  std::set<std::string> boundToNode;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("`gpr_cpu_num_cores'") == std::string::npos) continue;
    const size_t file = line.find("binding file ");
    const size_t to = line.find(" to ");
    if (file == std::string::npos || to == std::string::npos) continue;
    // The 13 is the length of "binding file ", and the 4 below that of " to ". From "binding file
    // /lib/libgrpc.so.1 [0] to /bin/node [0]: ..." this takes "/lib/libgrpc.so.1", and target
    // becomes "/bin/node".
    const std::string from = line.substr(file + 13, line.find(' ', file + 13) - file - 13);
    const std::string target = line.substr(to + 4, line.find(' ', to + 4) - to - 4);
    // Compared by ending, so the directory the linker prints before the node's name does not
    // matter.
    if (target.size() >= node.size() && target.compare(target.size() - node.size(), node.size(), node) == 0) {
      boundToNode.insert(from.substr(from.rfind('/') + 1));
    }
  }
  for (const std::string library : {"libgrpc.so", "libgrpc++.so"}) {
    // A prefix match accepts the version after the name, as in "libgrpc.so.1". It does not confuse
    // the two libraries, since "libgrpc++.so" does not begin with "libgrpc.so".
    EXPECT_TRUE(std::any_of(boundToNode.begin(), boundToNode.end(),
                            [&](const std::string& from) { return from.rfind(library, 0) == 0; }))
        << library << " takes gpr_cpu_num_cores from elsewhere";
  }
}

// A port that a running node serves is its own: a second node given it,
// for either listener, ends with status 1 and leaves nothing listening,
// and every new client still reaches the first.
TEST(NodeBinary, PortInUseFailsWithStatus1) {
  auto started = startNode();
  ASSERT_TRUE(started) << started.error().message;
  auto& [first, ports] = *started;
  const std::string ws = "127.0.0.1:" + std::to_string(ports.ws);
  const std::string grpc = "127.0.0.1:" + std::to_string(ports.grpc);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case takes one port of the first node and leaves the other at 0, so the error can come
  // from just the listener under test.
  const std::vector<Case> cases = {
      {{"-ws-addr", ws, "-grpc-addr", "127.0.0.1:0"}, "websocket: cannot listen on " + ws},
      {{"-ws-addr", "127.0.0.1:0", "-grpc-addr", grpc}, "grpc: cannot listen on " + grpc},
  };
  for (const Case& c : cases) {
    auto second = testsupport::run(kNode, c.args, "", 10s);
    EXPECT_EQ(second.status(), 1);
    EXPECT_EQ(second.err, "vo-roziro-node: " + c.err + ": address already in use\n");
    EXPECT_EQ(second.out, "");
  }
  for (int i = 0; i < 20; ++i) {
    grpc::ChannelArguments own;
    // Channels in one process with the same target and arguments can share a connection through
    // gRPC's global pool. A pool of its own makes each of the 20 channels connect anew.
    own.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto stub = doded::DODEDService::NewStub(grpc::CreateCustomChannel(grpc, grpc::InsecureChannelCredentials(), own));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    doded::GetNodeInfoRequest request;
    doded::NodeInfo info;
    // A fresh connection each: a second listener would take some of them.
    ASSERT_TRUE(stub->GetNodeInfo(&context, request, &info).ok()) << i;
  }
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(10s).status(), 0);
}

// The secret may come from the environment, and -v never shows it.
TEST(NodeBinary, SecretFromEnvironmentIsCheckedAndNeverLogged) {
  // The key comes as a flag and the secret from the environment, which together satisfy the rule
  // that both or neither be given.
  auto started = startNode({"-v", "-key", "trader"}, {.env = {"VO_ROZIRO_NODE_SECRET=hunter2"}});
  ASSERT_TRUE(started) << started.error().message;
  auto& [node, ports] = *started;
  auto client = testsupport::WsClient::connectGreeted(ports.ws);
  ASSERT_TRUE(client) << client.error().message;
  auto refused = (*client)->request("auth", "a1", {{"apiKey", "trader"}, {"apiSecret", "hunter3"}});
  // This says just that an answer came; the refusal itself is in the answer's error text.
  ASSERT_TRUE(refused);
  EXPECT_EQ(testsupport::textOf(*refused, "error"), "invalid API key or secret");
  auto accepted = (*client)->request("auth", "a2", {{"apiKey", "trader"}, {"apiSecret", "hunter2"}});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(testsupport::textOf(*accepted, "error"), "");
  node->signal(SIGTERM);
  auto result = node->wait(10s);
  EXPECT_EQ(result.status(), 0);
  // The auth requests must appear in the log, or the absence of the secret below would prove
  // nothing. "hunter" covers both the right secret and the wrong one, hunter3.
  EXPECT_NE(result.err.find("\"type\":\"auth\""), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("hunter"), std::string::npos) << result.err;
}

// A -secret given as a flag still works but leaves the process list once
// the flags are read, in both of its forms.
TEST(NodeBinary, SecretFlagLeavesTheProcessList) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-key", "trader", "-secret", "hunter2"},
                                               std::vector<std::string>{"-key", "trader", "--secret=hunter2"}}) {
    auto started = startNode(args);
    ASSERT_TRUE(started) << started.error().message;
    auto& [node, ports] = *started;
    // The kernel separates the arguments in this file with zero bytes. Reading through iterators
    // into a std::string keeps them, so the search covers the whole command line and not just the
    // program's name.
    std::ifstream file("/proc/" + std::to_string(node->pid()) + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(cmdline.find("hunter"), std::string::npos) << cmdline;
    // The key is still there, which shows that the file was read and that the missing secret is
    // not just an empty result.
    EXPECT_NE(cmdline.find("trader"), std::string::npos) << cmdline;
    {
      auto client = testsupport::WsClient::connectGreeted(ports.ws);
      ASSERT_TRUE(client) << client.error().message;
      // Removing the secret from the process list must not lose it for the node: logging in with
      // it still works.
      auto accepted = (*client)->request("auth", "a1", {{"apiKey", "trader"}, {"apiSecret", "hunter2"}});
      ASSERT_TRUE(accepted);
      EXPECT_EQ(testsupport::textOf(*accepted, "error"), "");
    }
    node->signal(SIGTERM);
    EXPECT_EQ(node->wait(10s).status(), 0);
  }
}

// Requests whose texts are not UTF-8 fail to decode on the node: each is
// answered with its gRPC error, and the node's standard error gets at
// most the -v line of each, never the library's own complaints.
TEST(NodeBinary, MalformedGrpcRequestsLeaveTheLogQuiet) {
  // The client in this process serializes the same bad strings, and protobuf would complain here
  // too. The handler applies to the whole test process and stays in place afterwards; the node is
  // a separate process and is not affected.
  google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
  constexpr int kRequests = 200;
  for (bool verbose : {false, true}) {
    auto started = startNode(verbose ? std::vector<std::string>{"-v"} : std::vector<std::string>{},
                             {.env = {"GRPC_VERBOSITY=DEBUG"}});
    ASSERT_TRUE(started) << started.error().message;
    auto& [node, ports] = *started;
    auto channel = channelTo(ports.grpc);
    auto stub = doded::DODEDService::NewStub(channel);
    doded::PlaceOrderRequest request;
    // The byte ff cannot occur in UTF-8. In the user id, c3 opens a two-byte sequence, but 28 is
    // not a valid second byte.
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
    EXPECT_EQ(result.status(), 0);
    size_t lines = static_cast<size_t>(std::count(result.err.begin(), result.err.end(), '\n'));
    if (verbose) {
      // With 200 requests the bound is 201 lines, so a single extra library line per request would
      // break it. The failure message is cut to 2000 characters.
      EXPECT_LE(lines, kRequests + 1u) << result.err.substr(0, 2000);  // + the stopping line
    } else {
      EXPECT_EQ(result.err, "");
    }
  }
}

// What a generic gRPC tool sees: the services through reflection, the
// schema of the node's own, and SERVING from the health service.
TEST(NodeBinary, ServesReflectionAndHealth) {
  auto started = startNode();
  ASSERT_TRUE(started) << started.error().message;
  auto& [node, ports] = *started;
  auto channel = channelTo(ports.grpc);

  auto reflection = grpc::reflection::v1alpha::ServerReflection::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 10s);
  auto stream = reflection->ServerReflectionInfo(&context);
  grpc::reflection::v1alpha::ServerReflectionRequest ask;
  ask.set_list_services("");
  // The stream is used in lockstep, one question and then one answer, so each Read belongs to the
  // Write before it.
  ASSERT_TRUE(stream->Write(ask));
  grpc::reflection::v1alpha::ServerReflectionResponse listed;
  ASSERT_TRUE(stream->Read(&listed));
  std::set<std::string> services;
  for (const auto& service : listed.list_services_response().service()) services.insert(service.name());
  for (const char* name : {"doded.DODEDService", "grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection"}) {
    EXPECT_EQ(services.count(name), 1u) << name << " missing; listed: " << listed.ShortDebugString();
  }
  // Both questions share a oneof, so setting this one clears the list request in the reused
  // message.
  ask.set_file_containing_symbol("doded.DODEDService");
  ASSERT_TRUE(stream->Write(ask));
  grpc::reflection::v1alpha::ServerReflectionResponse file;
  ASSERT_TRUE(stream->Read(&file));
  ASSERT_GE(file.file_descriptor_response().file_descriptor_proto_size(), 1) << file.ShortDebugString();
  google::protobuf::FileDescriptorProto schema;
  // The descriptor travels as serialized bytes inside the answer and has to be parsed before its
  // service can be examined.
  ASSERT_TRUE(schema.ParseFromString(file.file_descriptor_response().file_descriptor_proto(0)));
  ASSERT_EQ(schema.service_size(), 1);
  EXPECT_EQ(schema.service(0).name(), "DODEDService");
  // An RPC added to or removed from the service has to change this count too.
  EXPECT_EQ(schema.service(0).method_size(), 13);
  // Half-closing tells the server that no more questions follow, so that it can end the stream and
  // Finish can return.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());

  auto health = grpc::health::v1::Health::NewStub(channel);
  struct Case {
    std::string service;
    grpc::StatusCode code;
  };
  // In the health protocol an empty service name asks about the server as a whole, and an unknown
  // name is answered with NOT_FOUND instead of a serving status.
  for (const Case& c : {Case{"", grpc::StatusCode::OK}, Case{"doded.DODEDService", grpc::StatusCode::OK},
                        Case{"no.Such", grpc::StatusCode::NOT_FOUND}}) {
    // A ClientContext serves one call, so every check makes its own.
    grpc::ClientContext checkContext;
    checkContext.set_deadline(std::chrono::system_clock::now() + 10s);
    grpc::health::v1::HealthCheckRequest request;
    request.set_service(c.service);
    grpc::health::v1::HealthCheckResponse response;
    grpc::Status status = health->Check(&checkContext, request, &response);
    EXPECT_EQ(status.error_code(), c.code) << c.service << ": " << status.error_message();
    if (status.ok()) {
      EXPECT_EQ(response.status(), grpc::health::v1::HealthCheckResponse::SERVING) << c.service;
    }
  }
  node->signal(SIGTERM);
  EXPECT_EQ(node->wait(10s).status(), 0);
}

// With -v, the WebSocket side says at start how many I/O threads serve it,
// and each request gets one line once its outcome is known: time,
// transport and peer, user, the order's side, type, price and size, and
// the order id and status or the refusal.
TEST(NodeBinary, VerboseLogHasOneLinePerRequestWithItsOutcome) {
  auto started = startNode({"-v"});
  ASSERT_TRUE(started) << started.error().message;
  auto& [node, ports] = *started;
  auto client = testsupport::WsClient::connectGreeted(ports.ws);
  ASSERT_TRUE(client) << client.error().message;
  // This node was started without -key, and the log lines expected below show the user changing
  // from default to alice, the name given as the API key.
  ASSERT_TRUE((*client)->request("auth", "a", {{"apiKey", "alice"}, {"apiSecret", "s"}}));
  json::Object order{{"symbol", "BTC-USD"}, {"side", "buy"}, {"type", "limit"}, {"price", 50000}, {"size", 0.1}};
  ASSERT_TRUE((*client)->request("place_order", "p1", {{"order", order}}));
  // A price of 1e308 is above the limit of 10000000000. The request still gets an answer, which is
  // all this assertion needs; the refusal is checked in the log.
  order["price"] = 1e308;
  ASSERT_TRUE((*client)->request("place_order", "p2", {{"order", order}}));

  auto stub = doded::DODEDService::NewStub(channelTo(ports.grpc));
  doded::PlaceOrderRequest sell;
  sell.set_symbol("BTC-USD");
  // Written raw, the newline would split the log entry and let a user id pass for a line of its
  // own. The log has to show it as the text \x0a.
  sell.set_user_id("bob\nforged");
  sell.set_side(doded::SELL);
  // The market sell of 0.1 meets alice's resting buy of 0.1 at 50000 and fills completely. It is
  // order 2 because the refused p2 took no id.
  sell.set_type(doded::MARKET);
  sell.set_size(0.1);
  grpc::ClientContext context;
  doded::PlaceOrderResponse placed;
  ASSERT_TRUE(stub->PlaceOrder(&context, sell, &placed).ok());

  node->signal(SIGTERM);
  auto result = node->wait(10s);
  ASSERT_EQ(result.status(), 0);
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  // The order of the patterns matters. Every request waits for its answer before the next is sent,
  // so the log lines come in the same sequence.
  const std::vector<std::string> expected = {
      time + R"(ws 127\.0\.0\.1:\d+ serving on [1-4] I/O threads?)",
      time + R"(ws 127\.0\.0\.1:\d+ user=default \{.*"type":"auth"\} -> user alice)",
      time + R"(ws 127\.0\.0\.1:\d+ user=alice place_order BTC-USD BUY LIMIT price=50000 size=0\.1 -> order 1 OPEN)",
      time + R"(ws 127\.0\.0\.1:\d+ user=alice place_order BTC-USD BUY LIMIT price=1e\+308 size=0\.1 )"
             R"(-> error: price must be at most 10000000000)",
      time + R"(grpc ipv4:127\.0\.0\.1:\d+ user=bob\\x0aforged PlaceOrder BTC-USD SELL MARKET size=0\.1 )"
             R"(-> order 2 FILLED)",
  };
  std::vector<std::string> lines;
  std::istringstream err(result.err);
  for (std::string line; std::getline(err, line);) {
    if (line.find("stopping") == std::string::npos) lines.push_back(line);
  }
  // Checked before the loop, which indexes lines by the size of expected; an extra line, such as
  // one split by a newline, fails here.
  ASSERT_EQ(lines.size(), expected.size()) << result.err;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i] << "\n  does not match\n"
                                                                     << expected[i];
  }
}

// -seed: the node starts with the file's orders resting; a file it cannot
// use stops it before it listens.
TEST(NodeBinary, SeedFileGivesRestingOrdersToStartFrom) {
  std::string dir = ::testing::TempDir();
  // The process id keeps test runs that share a temp directory apart. In the text written below,
  // the byte-order mark is a separate string literal because a hex escape takes in every hex digit
  // that follows, and the "a" of alice is one.
  std::string good = dir + "/vo_seed_good_" + std::to_string(::getpid()) + ".txt";
  std::string bad = dir + "/vo_seed_bad_" + std::to_string(::getpid()) + ".txt";
  // As some editors save it: with a byte-order mark, not part of alice.
  std::ofstream(good)
      << "\xEF\xBB\xBF"
         "alice BTC-USD buy 49900 1\n# two users\nbob BTC-USD sell 50100 2\nalice ETH-USD sell 3000 0.5\n";
  // The temporary stream closes at the end of the statement, so the file is complete before a node
  // reads it. Its first line is valid and its second is not, which shows that one bad line refuses
  // the whole file.
  std::ofstream(bad) << "alice BTC-USD buy 49900 1\nalice DOGE-USD buy 1 1\n";

  auto started = startNode({"-seed", good});
  ASSERT_TRUE(started) << started.error().message;
  auto& [node, ports] = *started;
  auto client = testsupport::WsClient::connectGreeted(ports.ws);
  ASSERT_TRUE(client) << client.error().message;
  ASSERT_TRUE((*client)->request("auth", "a", {{"apiKey", "alice"}, {"apiSecret", "s"}}));
  auto orders = (*client)->request("get_orders", "o");
  ASSERT_TRUE(orders);
  const json::Array* list = testsupport::arrayOf(*testsupport::objectOf(*orders, "data"), "orders");
  ASSERT_NE(list, nullptr);
  // Two of the three seeded orders are alice's. Her buy at 49900 stays below bob's sell at 50100,
  // so they do not trade and both keep resting.
  ASSERT_EQ(list->size(), 2u);
  // Index 1 is her second order in the file, so this also checks that the answer keeps the file's
  // order.
  EXPECT_EQ(testsupport::textOf(*(*list)[1].asObject(), "symbol"), "ETH-USD");
  EXPECT_EQ(testsupport::numberOf(*(*list)[1].asObject(), "price"), 3000);
  node->signal(SIGTERM);
  EXPECT_EQ(node->wait(10s).status(), 0);

  struct Case {
    std::string file;
    std::string err;
  };
  // The directory and /dev/zero exist but are not regular files; reading /dev/zero to its end
  // would not finish.
  for (const Case& c : {Case{bad, bad + ": line 2: unknown market \"DOGE-USD\""},
                        Case{dir + "/vo_no_such_seed", dir + "/vo_no_such_seed: cannot be read"},
                        Case{dir, dir + ": not a regular file"}, Case{"/dev/zero", "/dev/zero: not a regular file"}}) {
    auto result = testsupport::run(kNode, withFreePorts({"-seed", c.file}), "", 10s);
    // An unusable seed file counts as a bad command line, status 2, unlike a port in use, which
    // gives 1. The empty standard output shows that no listening line was printed.
    EXPECT_EQ(result.status(), 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("vo-roziro-node: -seed " + c.err, 0), 0u) << result.err;
  }
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

}  // namespace
