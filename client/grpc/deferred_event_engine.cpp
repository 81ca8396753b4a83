#include "client/grpc/deferred_event_engine.h"

#include <grpc/event_engine/event_engine.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace grpc_event_engine::experimental {
// The library's own engine factory. The installed headers do not declare
// it, but it is what the library falls back on when no factory is set.
std::unique_ptr<EventEngine> DefaultEventEngineFactory();
}  // namespace grpc_event_engine::experimental

namespace client::rpc {
namespace {

namespace ee = grpc_event_engine::experimental;

// Forwards everything to the library's engine, made on the first request
// for work. Asking whether a task, connection or thread is the engine's
// makes nothing: before the engine exists there are none.
class DeferredEventEngine final : public ee::EventEngine {
 public:
  bool IsWorkerThread() override { return made() && engine_->IsWorkerThread(); }
  absl::StatusOr<std::unique_ptr<Listener>> CreateListener(
      Listener::AcceptCallback onAccept, absl::AnyInvocable<void(absl::Status)> onShutdown,
      const ee::EndpointConfig& config, std::unique_ptr<ee::MemoryAllocatorFactory> allocators) override {
    return engine().CreateListener(std::move(onAccept), std::move(onShutdown), config, std::move(allocators));
  }
  ConnectionHandle Connect(OnConnectCallback onConnect, const ResolvedAddress& address,
                           const ee::EndpointConfig& config, ee::MemoryAllocator allocator, Duration timeout) override {
    return engine().Connect(std::move(onConnect), address, config, std::move(allocator), timeout);
  }
  bool CancelConnect(ConnectionHandle handle) override { return made() && engine_->CancelConnect(handle); }
  std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions& options) override {
    return engine().GetDNSResolver(options);
  }
  void Run(Closure* closure) override { engine().Run(closure); }
  void Run(absl::AnyInvocable<void()> closure) override { engine().Run(std::move(closure)); }
  TaskHandle RunAfter(Duration when, Closure* closure) override { return engine().RunAfter(when, closure); }
  TaskHandle RunAfter(Duration when, absl::AnyInvocable<void()> closure) override {
    return engine().RunAfter(when, std::move(closure));
  }
  bool Cancel(TaskHandle handle) override { return made() && engine_->Cancel(handle); }

 private:
  bool made() const { return made_.load(std::memory_order_acquire); }
  ee::EventEngine& engine() {
    std::call_once(once_, [this] {
      engine_ = ee::DefaultEventEngineFactory();
      made_.store(true, std::memory_order_release);
    });
    return *engine_;
  }

  std::once_flag once_;
  std::atomic<bool> made_{false};
  std::unique_ptr<ee::EventEngine> engine_;
};

}  // namespace

void deferEventEngine() {
  ee::SetEventEngineFactory([] { return std::unique_ptr<ee::EventEngine>(std::make_unique<DeferredEventEngine>()); });
}

}  // namespace client::rpc
