/*
 * Dials a ws URL over bare TCP, and picks the plain or the TLS dial by the URL's scheme. Connect
 * and upgrade run on the calling thread under one timer; the stream and its io_context then move
 * into a StreamSession, which reads nothing until start().
 */
#include "client/ws/session_impl.h"

namespace client::ws::detail {
namespace {

using PlainStream = websocket::stream<DirectSocket, false>;
// Fills the session's Extra parameter; the pointer passed for it is null.
struct NoExtra {};

}  // namespace

base::Result<std::unique_ptr<Session>> dialPlain(const Url& url, std::chrono::steady_clock::time_point deadline) {
  auto ioc = std::make_unique<asio::io_context>(1);
  auto ws = std::make_unique<PlainStream>(*ioc);
  {
    auto& socket = beast::get_lowest_layer(*ws);
    DialRunner runner(*ioc, socket, deadline);
    if (auto connected = connectTcp(socket, runner, url, deadline); !connected) return dialError(connected);
    if (auto upgraded = upgrade(*ws, runner, url); !upgraded) return dialError(upgraded);
    // The deadline may have passed after the upgrade succeeded, in which case the socket is
    // already closed.
    if (!runner.finish()) return dialError("i/o timeout");
  }
  std::string endpoints = endpointsOf(beast::get_lowest_layer(*ws));
  return std::unique_ptr<Session>(std::make_unique<StreamSession<PlainStream, NoExtra>>(
      std::move(ioc), std::unique_ptr<NoExtra>(), std::move(ws), std::move(endpoints)));
}

base::Result<std::unique_ptr<Session>> dial(const Url& url, std::chrono::steady_clock::time_point deadline) {
  return url.tls ? dialTls(url, deadline) : dialPlain(url, deadline);
}

}  // namespace client::ws::detail
