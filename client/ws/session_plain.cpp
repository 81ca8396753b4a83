#include "client/ws/session_impl.h"

namespace wsclient::detail {
namespace {

using PlainStream = websocket::stream<LockedSocket, false>;
struct NoExtra {};

}  // namespace

base::Result<std::unique_ptr<Session>> dialPlain(const Url& url, std::chrono::steady_clock::time_point deadline) {
  auto ioc = std::make_unique<asio::io_context>(1);
  auto ws = std::make_unique<PlainStream>(*ioc);
  {
    auto& socket = ws->next_layer();
    DialRunner runner(*ioc, socket.socket(), deadline);
    if (auto failed = connectTcp(socket.socket(), runner, url, deadline)) return dialError(*failed);
    socket.connected();
    if (auto failed = upgrade(*ws, runner, url)) return dialError(*failed);
    ws->control_callback([&socket](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) socket.markClosing();
    });
    if (!runner.finish()) return dialError("i/o timeout");
  }
  std::string endpoints = endpointsOf(ws->next_layer().socket());
  return std::unique_ptr<Session>(std::make_unique<StreamSession<PlainStream, NoExtra>>(
      std::move(ioc), std::unique_ptr<NoExtra>(), std::move(ws), std::move(endpoints)));
}

base::Result<std::unique_ptr<Session>> dial(const Url& url, std::chrono::steady_clock::time_point deadline) {
  return url.tls ? dialTls(url, deadline) : dialPlain(url, deadline);
}

}  // namespace wsclient::detail
