// The dial's way into the client: apart from the rest of it, so that a
// program without the WebSocket transport (vo-roziro-grpc) links the
// client's code that the front ends name without Beast or OpenSSL.
#include <utility>

#include "client/ws/session.h"
#include "client/ws/ws_client.h"

namespace client::ws {
namespace {

constexpr std::chrono::seconds kDialTimeout{10};

}  // namespace

base::Result<std::shared_ptr<WsClient>> WsClient::NewWsClient(const std::string& url, bool verbose) {
  auto parsed = detail::parseUrl(url);
  if (!parsed) return base::wrap("dial failed: ", parsed.error());
  auto session = detail::dial(*parsed, std::chrono::steady_clock::now() + kDialTimeout);
  if (!session) return session.error();
  std::shared_ptr<WsClient> client(new WsClient(std::move(session.value()), verbose));
  return client;
}

base::Status ConnectWs(core::ClientManager& manager, const std::string& url, bool verbose) {
  return manager.Connect(core::ClientManager::Slot::Ws, [&]() -> base::Result<std::shared_ptr<core::Client>> {
    auto client = WsClient::NewWsClient(url, verbose);
    if (!client) return client.error();
    return std::shared_ptr<core::Client>(std::move(client.value()));
  });
}

}  // namespace client::ws
