#include "client/cli/dial_hint.h"

#include <unistd.h>

#include <string>

#include "base/output.h"

namespace client::cli {
namespace {

struct Known {
  std::string_view needle;  // lower case; the error is matched without regard to case
  std::string_view hint;
  bool schemeFollows = false;  // the word after the needle holds "://"
};

constexpr Known kKnown[] = {
    // An HTTP/2 server's first frame read as an HTTP/1.1 status line.
    {"bad version", "that port does not speak WebSocket; is it the node's gRPC port?"},
    {"stream truncated", "the node does not speak TLS; try ws://"},
    // gRPC resolves an unknown scheme's whole text as a host name.
    {"dns resolution failed for ", "give host:port, without a scheme", true},
    // A WebSocket server hangs up on the HTTP/2 preface.
    {"socket closed", "that port does not speak gRPC; is it the node's WebSocket port?"},
    {"connection refused", "is the node running? `scripts/demo` starts one"},
};

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool matches(const std::string& error, const Known& known) {
  const size_t at = error.find(known.needle);
  if (at == std::string::npos) return false;
  if (!known.schemeFollows) return true;
  const size_t word = at + known.needle.size();
  const size_t end = error.find(' ', word);
  return error.substr(word, end == std::string::npos ? std::string::npos : end - word).find("://") != std::string::npos;
}

}  // namespace

std::string_view dialHint(std::string_view error) {
  const std::string lower = lowerAscii(error);
  for (const Known& known : kKnown) {
    if (matches(lower, known)) return known.hint;
  }
  return {};
}

void hintOnTerminal(std::string_view error) {
  const std::string_view hint = dialHint(error);
  if (hint.empty() || ::isatty(STDERR_FILENO) != 1) return;
  base::writeErr("hint: " + std::string(hint) + "\n");
}

}  // namespace client::cli
