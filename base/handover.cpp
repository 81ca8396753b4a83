/*
 * Keeps two process-wide callbacks, each in its own atomic and loaded once per call, so that a
 * null one is skipped.
 */
#include "base/handover.h"

#include <atomic>

namespace base {
namespace {

std::atomic<HandOverStep> registeredStop{nullptr};
std::atomic<HandOverStep> registeredResume{nullptr};

}  // namespace

void onHandOver(HandOverStep stop, HandOverStep resume) {
  registeredStop.store(stop);
  registeredResume.store(resume);
}

void prepareHandOver() {
  if (HandOverStep stop = registeredStop.load()) stop();
}

void handOverFailed() {
  if (HandOverStep resume = registeredResume.load()) resume();
}

}  // namespace base
