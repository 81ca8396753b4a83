// SIGINT and SIGTERM in the first milliseconds of a gRPC one-shot, where
// vo-roziro hands the process over to vo-roziro-grpc: each one either ends
// the process by its default action (start-up) or with status 0 (after),
// never lost in the exec.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "expect.h"

namespace {

using namespace std::chrono_literals;

TEST(HandOverSignals, NoSignalIsLostInTheFirstMilliseconds) {
  constexpr int kRuns = 300;
  constexpr int kBatch = 20;  // children at once
  e2e::SilentListener node;   // accepts no connection: the call waits
  const std::vector<std::string> args = {"-protocol", "grpc", "-grpc-addr", "127.0.0.1:" + std::to_string(node.port()),
                                         "get_orders"};
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 6000);
  int lost = 0;
  for (int first = 0; first < kRuns; first += kBatch) {
    struct Child {
      std::unique_ptr<e2e::ChildProcess> process;
      std::chrono::steady_clock::time_point at;
      int sig = 0;
    };
    std::vector<Child> children;
    for (int i = first; i < std::min(first + kBatch, kRuns); ++i) {
      Child child{std::make_unique<e2e::ChildProcess>(args), {}, i % 2 == 0 ? SIGINT : SIGTERM};
      child.at = std::chrono::steady_clock::now() + std::chrono::microseconds(delayUs(random));
      children.push_back(std::move(child));
    }
    std::vector<Child*> bySignalTime;
    for (Child& child : children) bySignalTime.push_back(&child);
    std::sort(bySignalTime.begin(), bySignalTime.end(), [](const Child* a, const Child* b) { return a->at < b->at; });
    for (Child* child : bySignalTime) {
      std::this_thread::sleep_until(child->at);
      child->process->signal(child->sig);
    }
    for (Child& child : children) {
      ASSERT_TRUE(child.process->started());
      const auto exit = child.process->finish(10s);
      const bool byDefault = !exit.exited && exit.termSignal == child.sig;
      const bool closed = exit.exited && exit.status == 0;
      if (!byDefault && !closed) ++lost;
      EXPECT_TRUE(byDefault || closed) << "signal " << child.sig << ": exited " << exit.exited << " status "
                                       << exit.status << " signal " << exit.termSignal << " timed out " << exit.timedOut
                                       << "; stderr: " << child.process->err();
      EXPECT_EQ(child.process->out(), "");
    }
  }
  EXPECT_EQ(lost, 0);
}

}  // namespace
