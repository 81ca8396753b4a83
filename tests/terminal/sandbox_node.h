#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace terminaltest {

// The sandbox node on free loopback ports, beside a client under test.
class SandboxNode {
 public:
  ::testing::AssertionResult start() {
    node_ = testsupport::Process::start(VO_NODE_BINARY, {"-ws-addr", "127.0.0.1:0", "-grpc-addr", "127.0.0.1:0"});
    if (!node_) return ::testing::AssertionFailure() << "the node did not start";
    auto ports = testsupport::readListeningLines(*node_);
    if (!ports) return ::testing::AssertionFailure() << ports.error().message;
    ws_ = "127.0.0.1:" + std::to_string(ports->ws);
    grpc_ = "127.0.0.1:" + std::to_string(ports->grpc);
    return ::testing::AssertionSuccess();
  }

  // Ends the node; it must end cleanly.
  void stop() {
    if (!node_) return;
    node_->signal(SIGTERM);
    EXPECT_EQ(node_->wait(std::chrono::seconds(10)).status(), 0);
    node_.reset();
  }

  const std::string& ws() const { return ws_; }      // host:port
  const std::string& grpc() const { return grpc_; }  // host:port

 private:
  std::unique_ptr<testsupport::Process> node_;
  std::string ws_;
  std::string grpc_;
};

}  // namespace terminaltest
