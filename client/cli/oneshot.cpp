/*
 * Looks the first word up in the command table for the one-shot front end, runs the command and
 * turns its Outcome into output and an exit status. The status goes back to the caller, which
 * closes the manager only after a 0.
 */
#include "client/cli/oneshot.h"

#include "base/output.h"
#include "client/cli/commands.h"
#include "client/cli/dial_hint.h"
#include "json/json.h"

namespace client::cli {
namespace {

// Command-line refusals go to standard output, operation failures to
// standard error.
int fail(const std::string& message) {
  base::writeErr("Error: " + message + "\n");
  // A gRPC node that cannot be reached shows only at the first call.
  hintOnTerminal(message);
  return 1;
}

int present(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::Refused:
      base::writeOut(outcome.text + "\n");
      return 1;
    case Outcome::Kind::Unavailable:
      base::writeErr(outcome.text + "\n");
      return 1;
    case Outcome::Kind::Failed:
      return fail(outcome.text);
    case Outcome::Kind::Line:
      base::writeOut(outcome.text + "\n");
      return 0;
    case Outcome::Kind::Result:
      // Ready-made text wins over the structured result, which is printed as JSON only when the
      // text is empty. A result that cannot be printed counts as a failure.
      if (!outcome.text.empty()) {
        base::writeOut(outcome.text + "\n");
      } else if (auto status = json::printMessage(outcome.result); !status) {
        return fail(status.error().message);
      }
      // A rejected result is still printed in full, but status 1 lets a script tell it from a
      // success.
      return outcome.rejected ? 1 : 0;
    case Outcome::Kind::Nothing:
      break;
  }
  return 0;
}

}  // namespace

int runCommand(core::ClientManager& manager, const std::vector<std::string>& args) {
  if (args.empty()) {
    base::writeOut("No command specified. Use -h for help.\n");
    return 0;
  }
  const Command* command = findCommand(commandTable(), args[0], FrontEnd::OneShot);
  if (!command) {
    base::writeOut("Unknown command: " + args[0] + "\n");
    return 1;
  }
  return present(runCall(*command, Call{manager, args, FrontEnd::OneShot}));
}

}  // namespace client::cli
