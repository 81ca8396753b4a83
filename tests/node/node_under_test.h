#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

// The node binary on free ports, for suites that run the real client
// against it: started by start(), stopped with SIGTERM (status 0) by stop().
class NodeUnderTest {
 public:
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-ws-addr", "127.0.0.1:0", "-grpc-addr", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    node_ = testsupport::Process::start(VO_NODE_BINARY, args);
    ASSERT_TRUE(node_);
    auto ports = testsupport::readListeningLines(*node_);
    ASSERT_TRUE(ports) << ports.error().message;
    ports_ = *ports;
  }

  void stop() {
    if (!node_) return;
    node_->signal(SIGTERM);
    EXPECT_EQ(node_->wait(std::chrono::seconds(10)).status(), 0);
  }

  // The client's flags for the protocol and this node's addresses.
  std::vector<std::string> transport(const std::string& protocol) const {
    return {"-protocol",  protocol,
            "-ws-url",    "ws://127.0.0.1:" + std::to_string(ports_.ws),
            "-grpc-addr", "127.0.0.1:" + std::to_string(ports_.grpc)};
  }

  testsupport::Process& process() { return *node_; }
  const testsupport::NodePorts& ports() const { return ports_; }

 private:
  std::unique_ptr<testsupport::Process> node_;
  testsupport::NodePorts ports_;
};
