/*
 * Walks a path from the root name by name, following symbolic links itself, and stops with a
 * reason at the first directory, link or file that fails the owner or mode checks. checkProgram
 * keeps the names still to visit in a queue and the directories already passed in resolved; a
 * link's target goes back to the front of the queue. The path it returns contains no links.
 */
#include "client/grpc/trusted_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

namespace client::rpc {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own resolution

bool ownedByRootOrUs(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

bool writableByOthers(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::optional<std::string> directoryProblem(const std::string& dir, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (!ownedByRootOrUs(st)) return dir + " belongs to another user";
  // Mode 1777 passes, 0775 does not: group write counts as others too.
  if (writableByOthers(st) && (st.st_mode & S_ISVTX) == 0) return dir + " is writable by others";
  return std::nullopt;
}

std::optional<std::string> fileProblem(const std::string& file, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return file + " is not a regular file";
  if (!ownedByRootOrUs(st)) return file + " belongs to another user";
  if (writableByOthers(st)) return file + " is writable by others";
  return std::nullopt;
}

void pushFront(std::deque<std::string>& names, const std::string& path) {
  std::deque<std::string> split;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Empty pieces are dropped, so "/usr//bin/" gives usr and bin.
    if (end > start) split.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  names.insert(names.begin(), split.begin(), split.end());
}

ProgramCheck untrusted(std::string reason) {
  return {ProgramCheck::Outcome::Untrusted, std::move(reason)};
}

}  // namespace

ProgramCheck checkProgram(const std::string& path) {
  struct stat st {};
  // Nothing there (or a dangling link): the caller looks elsewhere.
  if (::stat(path.c_str(), &st) != 0) {
    // The default result is Absent.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return untrusted(path + ": " + std::strerror(errno));
  }
  if (path.empty() || path[0] != '/') return untrusted(path + " is not an absolute path");
  if (::lstat("/", &st) != 0) return untrusted(std::string("/: ") + std::strerror(errno));
  // The root is never a name in the queue, so it is checked here.
  if (auto problem = directoryProblem("/", st)) return untrusted(*problem);

  std::deque<std::string> names;
  pushFront(names, path);
  std::string resolved;  // only checked directories; empty is the root
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Cutting the last name is a true parent step because resolved holds no links; at the root
      // it stays empty.
      resolved.resize(resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/'));
      continue;
    }
    const std::string current = resolved + "/" + name;
    if (::lstat(current.c_str(), &st) != 0) return untrusted(current + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      // Its directory is checked already; the link must be no one else's.
      if (!ownedByRootOrUs(st)) return untrusted(current + " belongs to another user");
      // Counted over the whole path, which also ends link cycles.
      if (++links > kMaxLinks) return untrusted(path + ": too many symbolic links");
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      // A target that fills the buffer may have been cut short.
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return untrusted(current + ": unreadable link");
      target.resize(static_cast<size_t>(n));
      // A relative target goes on from the link's own directory, which resolved still names.
      if (target[0] == '/') resolved.clear();
      pushFront(names, target);
      continue;
    }
    // Only the last name may be a file; earlier ones must be directories.
    if (names.empty()) {
      if (auto problem = fileProblem(current, st)) return untrusted(*problem);
      return {ProgramCheck::Outcome::Trusted, current};
    }
    if (auto problem = directoryProblem(current, st)) return untrusted(*problem);
    resolved = current;
  }
  // Reached when the names run out on a directory, as with "/" or a final "..".
  return untrusted(path + " is not a regular file");
}

}  // namespace client::rpc
