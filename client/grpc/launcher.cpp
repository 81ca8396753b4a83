// ConnectGrpc of vo-roziro itself: the gRPC libraries live in the program
// vo-roziro-grpc (the whole client, linked with them statically), so that
// WebSocket commands pay nothing for loading them. The first use of gRPC
// replaces this process by that program with the same arguments; start-up
// has printed and started nothing yet, so the user sees no difference.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "client/grpc/grpc_commands.h"

namespace grpcclient {
namespace {

constexpr const char* kProgram = "vo-roziro-grpc";

std::string ownDirectory() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// The installed place (relative to this program's directory) first, then
// beside this program as in the build tree.
base::Result<std::string> findProgram() {
  const std::string dir = ownDirectory();
  if (dir.empty()) return base::makeError("cannot find the directory of this program");
  const std::string candidates[] = {dir + "/" VO_GRPC_PROGRAM_DIR "/" + kProgram, dir + "/" + kProgram};
  for (const std::string& path : candidates) {
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return base::makeError(std::string("the gRPC transport is not installed: no ") + kProgram + " in " + dir +
                         "/" VO_GRPC_PROGRAM_DIR " or " + dir);
}

}  // namespace

base::Status ConnectGrpc(core::ClientManager&, const std::string&, bool) {
  auto program = findProgram();
  if (!program) return base::wrap("grpc dial failed: ", program.error());
  // The secret is blank by now: it is not used over gRPC, and the new
  // program must not show it in the process list again.
  std::vector<std::string> args = base::keptArguments();
  if (args.empty()) return base::makeError("grpc dial failed: cannot read this program's arguments");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // SIGINT and SIGTERM stay blocked across the exec; the program's own
  // signal task takes over any that arrive meanwhile.
  execv(program->c_str(), argv.data());
  return base::makeError("grpc dial failed: cannot start " + *program + ": " + std::strerror(errno));
}

}  // namespace grpcclient
