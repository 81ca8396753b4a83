#include "client/cli/market_symbols.h"

#include <memory>
#include <thread>

#include "base/control_bytes.h"
#include "base/mutex.h"
#include "client/grpc/grpc_commands.h"

namespace client::cli {
namespace {

struct Known {
  base::Mutex mu;
  bool asked VO_GUARDED_BY(mu) = false;
  std::vector<std::string> symbols VO_GUARDED_BY(mu);
};

// The "supported_markets" member of the node information's JSON form.
std::vector<std::string> supportedMarkets(const json::Value& info) {
  const json::Value* markets = nullptr;
  if (const auto* record = info.asRecord()) {
    for (const auto& [key, value] : *record) {
      if (key == "supported_markets") markets = &value;
    }
  } else if (const auto* object = info.asObject()) {
    if (auto it = object->find("supported_markets"); it != object->end()) markets = &it->second;
  }
  std::vector<std::string> symbols;
  if (const auto* list = markets ? markets->asArray() : nullptr) {
    for (const auto& item : *list) {
      // A symbol with control bytes cannot be typed, and completion would
      // write it to the terminal as it stands.
      if (const auto* text = item.asString(); text && !base::hasControlBytes(*text)) symbols.push_back(*text);
    }
  }
  return symbols;
}

}  // namespace

std::function<std::vector<std::string>()> lazyMarketSymbols(core::ClientManager& manager) {
  auto known = std::make_shared<Known>();
  return [known, &manager]() {
    base::MutexLock lock(known->mu);
    if (!known->asked) {
      known->asked = true;
      if (auto client = rpc::GrpcCommandsOf(manager)) {
        // Detached: a node that never answers must not hold up the shell's
        // end; the process's exit ends the thread and the manager's close
        // cancels its call.
        std::thread([known, client]() {
          auto info = client->NodeInfo(core::CallContext{});
          if (!info) return;
          std::vector<std::string> symbols = supportedMarkets(*info);
          base::MutexLock lock(known->mu);
          known->symbols = std::move(symbols);
        }).detach();
      }
    }
    return known->symbols;
  };
}

}  // namespace client::cli
