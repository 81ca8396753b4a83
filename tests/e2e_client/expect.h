#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "client/cli/flags.h"

namespace e2e {

// The help command's text and its extra line feed.
inline const std::string kHelp =
    "\nQV DEX Trading Client Commands:\n\n  place_order <symbol> <side> <type> <price> <size>\n    Example: "
    "place_order BTC-USD buy limit 50000 0.1\n\n  cancel_order <order_id>\n    Example: cancel_order 12345\n\n  "
    "get_orderbook <symbol>\n    Example: get_orderbook BTC-USD\n\n  get_positions\n    Show all open positions\n\n  "
    "get_orders\n    Show all open orders\n\n  subscribe <symbol>\n    Subscribe to orderbook updates\n\n  auth "
    "<api_key> <api_secret>\n    Authenticate with credentials (WebSocket only)\n\n  switch <ws|grpc>\n    Switch "
    "active protocol\n\n  ping\n    Test connectivity (gRPC only)\n\n  info\n    Show node info (gRPC only)\n\n  "
    "protocol\n    Show current protocol\n\n  help\n    Show this help message\n\n  quit / exit\n    Exit the "
    "client\n\n";

inline std::string banner(const std::string& protocol) {
  return "QV DEX Trading Client [" + protocol + "] - Type 'help' for commands\n";
}

inline std::string usageOf(const std::string& program) {
  cli::FlagSet flags;
  cli::Options options;
  cli::defineClientFlags(flags, options);
  return flags.usage(program);
}

// A loopback port that nothing listens on: bound once, then released.
inline int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A loopback socket that listens but never accepts: a dial to it connects
// and then waits for the upgrade answer that never comes.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace e2e
