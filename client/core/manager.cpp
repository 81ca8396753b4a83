/*
 * Keeps one client per transport plus a pointer to the one in use, which shares ownership with a
 * slot. Connect fills a slot, SwitchProtocol moves the active pointer, and the accessors hand out
 * shared copies, so a client stays alive for a caller that still holds it. One reader-writer lock
 * guards all three pointers.
 */
#include "client/core/manager.h"

#include <string>
#include <vector>

namespace client::core {

base::Status ClientManager::Connect(Slot slot, const Factory& factory) {
  base::WriterLock lock(mu_);
  auto made = factory();
  if (!made) return made.error();
  auto& target = slot == Slot::Ws ? wsClient_ : grpcClient_;
  target = std::move(made.value());
  // Only the first successful Connect chooses the active client; later ones leave the choice to
  // SwitchProtocol.
  if (!active_) active_ = target;
  return {};
}

base::Status ClientManager::SwitchProtocol(const Protocol& proto) {
  base::WriterLock lock(mu_);
  if (proto == kProtocolWs) {
    if (!wsClient_) return base::makeError("websocket client not connected");
    active_ = wsClient_;
    return {};
  }
  if (proto == kProtocolGrpc) {
    if (!grpcClient_) return base::makeError("grpc client not connected");
    active_ = grpcClient_;
    return {};
  }
  return base::makeError("unknown protocol: " + proto);
}

std::shared_ptr<Client> ClientManager::Active() const {
  base::ReaderLock lock(mu_);
  return active_;
}

std::shared_ptr<Client> ClientManager::WsClient() const {
  base::ReaderLock lock(mu_);
  return wsClient_;
}

std::shared_ptr<Client> ClientManager::GrpcClient() const {
  base::ReaderLock lock(mu_);
  return grpcClient_;
}

base::Status ClientManager::Close() {
  base::WriterLock lock(mu_);
  std::vector<std::string> errors;
  // A failure in the first slot does not keep the second from being closed. Failures "a" and "b"
  // together give "close errors: [a b]".
  for (const auto* slot : {&wsClient_, &grpcClient_}) {
    if (!*slot) continue;
    if (auto closed = (*slot)->Close(); !closed) errors.push_back(closed.error().message);
  }
  if (errors.empty()) return {};
  std::string text = "close errors: [";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += ' ';
    text += errors[i];
  }
  text += ']';
  return base::makeError(std::move(text));
}

}  // namespace client::core
