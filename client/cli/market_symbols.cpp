#include "client/cli/market_symbols.h"

#include <memory>
#include <mutex>
#include <thread>

#include "client/grpc/grpc_client.h"

namespace cli {
namespace {

struct Known {
  std::mutex mu;
  bool asked = false;
  std::vector<std::string> symbols;
};

}  // namespace

std::function<std::vector<std::string>()> lazyMarketSymbols(core::ClientManager& manager) {
  auto known = std::make_shared<Known>();
  return [known, &manager]() {
    std::lock_guard lock(known->mu);
    if (!known->asked) {
      known->asked = true;
      if (auto client = grpcclient::GrpcClientOf(manager)) {
        // Detached: a node that never answers must not hold up the shell's
        // end; the process's exit ends the thread and the manager's close
        // cancels its call.
        std::thread([known, client]() {
          auto info = client->GetNodeInfo(core::CallContext{});
          if (!info) return;
          std::vector<std::string> symbols(info->supported_markets().begin(), info->supported_markets().end());
          std::lock_guard lock(known->mu);
          known->symbols = std::move(symbols);
        }).detach();
      }
    }
    return known->symbols;
  };
}

}  // namespace cli
