/*
 * Collects a command's text in pending_ until flush writes it or gather hands it on; both append
 * the tail and leave pending_ empty for the next command.
 */
#include "client/cli/shell_output.h"

#include "base/output.h"
#include "json/json.h"

namespace client::cli {

void ShellOutput::line(std::string_view text) {
  pending_ += text;
  pending_ += '\n';
}

void ShellOutput::message(const json::Value& value) {
  if (auto status = json::appendMessage(pending_, value); !status) line("Failed: " + status.error().message);
}

void ShellOutput::flush(std::string_view tail) {
  // With nothing held and no tail, no write happens.
  if (pending_.empty()) {
    if (!tail.empty()) base::writeOut(tail);
    return;
  }
  pending_ += tail;
  base::writeOut(pending_);
  pending_.clear();
}

void ShellOutput::gather(std::string_view tail) {
  pending_ += tail;
  base::gatherOut(pending_);
  pending_.clear();
}

}  // namespace client::cli
