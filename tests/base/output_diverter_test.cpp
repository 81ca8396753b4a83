// The diverter's owner may go away once it has set null: the removal waits
// for calls still inside the diverter, and no call reaches it afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/output.h"

namespace {

// Holds every call until released, and counts the calls.
class HoldingDiverter final : public base::OutputDiverter {
 public:
  bool divert(int, std::string_view) override {
    calls.fetch_add(1);
    entered.set_value();
    release.get_future().wait();
    return true;
  }

  std::atomic<int> calls{0};
  std::promise<void> entered;
  std::promise<void> release;
};

TEST(OutputDiverter, RemovalWaitsForTheCallInsideIt) {
  HoldingDiverter diverter;
  base::setOutputDiverter(&diverter);
  std::thread writer([] { base::writeErr("held\n"); });
  diverter.entered.get_future().wait();

  auto removed = std::async(std::launch::async, [] { base::setOutputDiverter(nullptr); });
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  diverter.release.set_value();
  removed.wait();
  writer.join();

  base::writeErr("");  // goes out directly now
  EXPECT_EQ(diverter.calls.load(), 1);
}

}  // namespace
