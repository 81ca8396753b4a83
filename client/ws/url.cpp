/*
 * Splits a ws or wss URL into the parts the dial needs, and words the error text for a close code.
 * parseUrl works from left to right through scheme, authority and target, then divides the
 * authority into host and port. Every check that fails gives the same error, so a caller gets
 * either a complete Url or none. Host and port are for connecting, while hostHeader and target go
 * into the upgrade request.
 */
#include <string_view>

#include "base/control_bytes.h"
#include "client/ws/session.h"

namespace client::ws::detail {
namespace {

base::Error malformed() {
  return base::makeError("malformed ws or wss URL");
}

// True for an empty string too, so "host" and "host:" both pass the port check and get the default
// port.
bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Bytes that would break the request line or the Host header.
bool hasUnsafeBytes(std::string_view s) {
  // Unsigned, because as a signed char a byte such as 0xC3 would be negative and count as a
  // control byte.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

base::Result<Url> parseUrl(const std::string& text) {
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) return malformed();
  std::string scheme;
  for (char c : std::string_view(text).substr(0, schemeEnd)) scheme += lower(c);
  Url url;
  if (scheme == "wss") {
    url.tls = true;
  } else if (scheme != "ws") {
    return malformed();
  }

  std::string_view rest = std::string_view(text).substr(schemeEnd + 3);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return malformed();
  if (hasUnsafeBytes(authority) || hasUnsafeBytes(target)) return malformed();

  std::string_view host = authority;
  std::string_view port;
  // Brackets mark an IPv6 literal, whose own colons must not be taken for the port's: [::1]:8080
  // gives host ::1 and port 8080.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return malformed();
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return malformed();
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // A second colon means an IPv6 address without brackets, such as ::1:80, where address and
    // port cannot be told apart.
    if (host.find(':') != std::string_view::npos) return malformed();
  }
  // Digits only, and five at most, keep the stoul below from throwing; 99999 gets past this line
  // and fails the range check there.
  if (host.empty() || !isDigits(port) || port.size() > 5) return malformed();
  if (!port.empty() && std::stoul(std::string(port)) > 65535) return malformed();

  url.host = std::string(host);
  url.port = port.empty() ? (url.tls ? "443" : "80") : std::string(port);
  url.hostHeader = std::string(authority);
  url.target = target.empty() ? "/" : std::string(target);
  if (url.target.front() == '?') url.target.insert(0, "/");
  return url;
}

std::string closeErrorText(int code, const std::string& reason) {
  // Stays null for a code without a name here, so 4000 with no reason reads "websocket: close
  // 4000".
  const char* name = nullptr;
  switch (code) {
    case 1000:
      name = "normal";
      break;
    case 1001:
      name = "going away";
      break;
    case 1002:
      name = "protocol error";
      break;
    case 1003:
      name = "unsupported data";
      break;
    case 1005:
      name = "no status";
      break;
    case 1006:
      name = "abnormal closure";
      break;
    case 1007:
      name = "invalid payload data";
      break;
    case 1008:
      name = "policy violation";
      break;
    case 1009:
      name = "message too big";
      break;
    case 1010:
      name = "mandatory extension";
      break;
    case 1011:
      name = "internal server error";
      break;
    case 1012:
      name = "service restart";
      break;
    case 1013:
      name = "try again later";
      break;
    case 1015:
      name = "TLS handshake";
      break;
    default:
      break;
  }
  std::string text = "websocket: close " + std::to_string(code);
  if (name) {
    text += " (";
    text += name;
    text += ')';
  }
  if (!reason.empty()) text += ": " + base::shownText(reason);
  return text;
}

}  // namespace client::ws::detail
