/*
 * Stores the pointer to the arguments, not a copy, so each read builds fresh strings from what
 * that memory holds then.
 */
#include "base/arguments.h"

namespace base {
namespace {

int keptCount = 0;
char** keptVector = nullptr;

}  // namespace

void keepArguments(int argc, char** argv) {
  keptCount = argc;
  keptVector = argv;
}

std::vector<std::string> keptArguments() {
  std::vector<std::string> args;
  for (int i = 0; i < keptCount && keptVector != nullptr; ++i) args.emplace_back(keptVector[i]);
  return args;
}

}  // namespace base
