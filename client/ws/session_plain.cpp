#include "client/ws/session_impl.h"

namespace client::ws::detail {
namespace {

using PlainStream = websocket::stream<Socket, false>;
struct NoExtra {};

}  // namespace

base::Result<std::unique_ptr<Session>> dialPlain(const Url& url, std::chrono::steady_clock::time_point deadline) {
  auto ioc = std::make_unique<asio::io_context>(1);
  auto ws = std::make_unique<PlainStream>(*ioc);
  {
    DialRunner runner(*ioc, ws->next_layer(), deadline);
    if (auto connected = connectTcp(ws->next_layer(), runner, url, deadline); !connected) return dialError(connected);
    if (auto upgraded = upgrade(*ws, runner, url); !upgraded) return dialError(upgraded);
    if (!runner.finish()) return dialError("i/o timeout");
  }
  std::string endpoints = endpointsOf(ws->next_layer());
  return std::unique_ptr<Session>(std::make_unique<StreamSession<PlainStream, NoExtra>>(
      std::move(ioc), std::unique_ptr<NoExtra>(), std::move(ws), std::move(endpoints)));
}

base::Result<std::unique_ptr<Session>> dial(const Url& url, std::chrono::steady_clock::time_point deadline) {
  return url.tls ? dialTls(url, deadline) : dialPlain(url, deadline);
}

}  // namespace client::ws::detail
