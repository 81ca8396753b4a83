#pragma once

#include <string>

namespace client::rpc {

// Whether the program at a path may be run with this user's rights: the
// path, resolved one name at a time from the root, passes only directories
// owned by root or this user that nobody else may write to (unless the
// sticky bit keeps others' hands off this user's entries, as in /tmp) and
// symbolic links owned by root or this user, and ends at a regular file
// owned by root or this user that nobody else may write to.
struct ProgramCheck {
  enum class Outcome { Trusted, Absent, Untrusted };
  Outcome outcome = Outcome::Absent;
  std::string text;  // Trusted: the resolved path; Untrusted: the reason
};
ProgramCheck checkProgram(const std::string& path);

}  // namespace client::rpc
