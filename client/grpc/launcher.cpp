// The gRPC libraries live in the program vo-roziro-grpc (the whole client,
// linked with them statically), so that WebSocket commands pay nothing for
// loading them. The first use of gRPC replaces this process by that
// program with the same arguments; start-up has printed and started
// nothing yet, so the user sees no difference.
#include "client/grpc/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/handover.h"
#include "client/grpc/handover.h"
#include "client/grpc/trusted_program.h"

extern char** environ;

namespace client::rpc {
namespace {

constexpr const char* kProgram = "vo-roziro-grpc";

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Beside this program first (the build tree), then where it installs
// (VO_GRPC_PROGRAM_DIR, relative to this program's directory); only a
// program that no one but root and this user can have put or changed there.
base::Result<std::string> findProgram() {
  const std::string self = ownProgram();
  if (self.empty()) return base::makeError("cannot find the path of this program");
  const std::string dir = self.substr(0, self.rfind('/'));
  const std::string installed = dir + "/" VO_GRPC_PROGRAM_DIR;
  for (const std::string& place : {dir, installed}) {
    const std::string path = place + "/" + kProgram;
    const ProgramCheck check = checkProgram(path);
    switch (check.outcome) {
      case ProgramCheck::Outcome::Absent:
        continue;
      case ProgramCheck::Outcome::Untrusted:
        return base::makeError("the gRPC transport " + path + " is not trusted: " + check.text);
      case ProgramCheck::Outcome::Trusted:
        // The running program's own file, even if renamed or removed since.
        if (sameFile(check.text, "/proc/self/exe")) {
          return base::makeError("the gRPC transport " + path + " is this program itself");
        }
        return check.text;
    }
  }
  return base::makeError(std::string("the gRPC transport is not installed: no ") + kProgram + " in " + dir + " or " +
                         installed);
}

}  // namespace

base::Status AcceptNoHandOver() {
  if (!takeHandOver()) return {};
  return base::makeError("grpc dial failed: the gRPC transport " + ownProgram() +
                         " is a copy of vo-roziro, which would hand over again");
}

base::Status HandOverToGrpcProgram(core::ClientManager&, const std::string&, bool) {
  auto program = findProgram();
  if (!program) return base::wrap("grpc dial failed: ", program.error());
  // The secret is hidden in these by now (base/arguments.h): the new
  // program must not show it in the process list again.
  std::vector<std::string> args = base::keptArguments();
  if (args.empty()) return base::makeError("grpc dial failed: cannot read this program's arguments");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string entry = handOverEntry();
  std::vector<char*> envp{entry.data()};
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  // SIGINT and SIGTERM stay blocked across the exec; once the signal task
  // has stopped, any that arrive wait for the program's own task.
  base::prepareHandOver();
  execve(program->c_str(), argv.data(), envp.data());
  const int error = errno;
  base::handOverFailed();
  return base::makeError("grpc dial failed: the gRPC transport " + *program +
                         " does not start: " + std::strerror(error));
}

}  // namespace client::rpc
