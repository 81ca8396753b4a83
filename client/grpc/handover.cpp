/*
 * Passes the build id through the process environment and finds the running program's path through
 * Linux's /proc.
 */
#include "client/grpc/handover.h"

#include <unistd.h>

#include <cstdlib>

namespace client::rpc {
namespace {

constexpr const char* kVariable = "VO_ROZIRO_HANDED_OVER_BY";

}  // namespace

std::string handOverEntry() {
  return std::string(kVariable) + "=" + buildId();
}

std::optional<std::string> takeHandOver() {
  const char* value = std::getenv(kVariable);
  if (value == nullptr) return std::nullopt;
  // Copied before the variable is removed, since getenv's pointer may not outlive that.
  std::string id = value;
  ::unsetenv(kVariable);
  return id;
}

std::string ownProgram() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without an error, so a filled buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace client::rpc
