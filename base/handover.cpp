#include "base/handover.h"

#include <atomic>

namespace base {
namespace {

std::atomic<HandOverStop> registered{nullptr};

}  // namespace

void onHandOver(HandOverStop stop) {
  registered.store(stop);
}

void prepareHandOver() {
  if (HandOverStop stop = registered.load()) stop();
}

}  // namespace base
