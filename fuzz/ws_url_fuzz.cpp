// Fuzzes the WebSocket URL parser: what it accepts is safe to put into the
// request line and the Host header, and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/ws/session.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool isSafe(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto url = client::ws::detail::parseUrl(text);
  if (!url) {
    check(url.error().message == "malformed ws or wss URL");
    return 0;
  }
  check(!url->host.empty() && url->host.find('@') == std::string::npos);
  check(isSafe(url->hostHeader) && isSafe(url->target));
  check(!url->port.empty() && url->port.size() <= 5 && url->port.find_first_not_of("0123456789") == std::string::npos);
  check(std::stoul(url->port) <= 65535);
  check(url->target.front() == '/');
  check(url->hostHeader.find(url->host) != std::string::npos);

  // The canonical form of what was read parses to the same parts.
  const std::string again = std::string(url->tls ? "wss" : "ws") + "://" + url->hostHeader + url->target;
  auto reread = client::ws::detail::parseUrl(again);
  check(reread.ok());
  check(reread->tls == url->tls && reread->host == url->host && reread->port == url->port &&
        reread->hostHeader == url->hostHeader && reread->target == url->target);
  return 0;
}
