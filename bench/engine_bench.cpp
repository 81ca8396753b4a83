// Matching engine throughput: a mixed stream of resting limits, crossing
// limits, market orders and cancels on one core, and the cost of a call
// through the shared engine's lock. Pin it: taskset -c 0 engine_bench
// allocs_per_order counts the global operator new calls per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bench/counting_allocator.h"
#include "node/engine/engine.h"
#include "node/engine/shared_engine.h"

namespace {

const std::vector<std::string> kMarkets = {"BTC-USD", "ETH-USD"};

// A fixed pseudo-random stream of orders: 85% limits around the mid (the
// bid and ask ranges overlap, so part of them cross), 15% market orders.
std::vector<node::engine::OrderRequest> makeOrders(size_t count) {
  std::vector<std::string> users;
  for (int i = 0; i < 8; ++i) users.push_back("trader" + std::to_string(i));
  uint64_t seed = 0x9e3779b97f4a7c15ULL;
  auto next = [&seed](uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  std::vector<node::engine::OrderRequest> orders(count);
  for (node::engine::OrderRequest& r : orders) {
    uint64_t kind = next(100);
    r.userId = users[next(users.size())];
    r.symbol = kMarkets[next(10) < 8 ? 0 : 1];
    r.side = next(2) == 0 ? node::engine::Side::Buy : node::engine::Side::Sell;
    r.size = static_cast<double>(1 + next(50)) / 10;
    if (kind < 15) {
      r.type = node::engine::OrderType::Market;
    } else {
      // Bids mostly below 1000, asks mostly above: the overlap crosses.
      double offset = static_cast<double>(next(40)) - 8;
      r.price = r.side == node::engine::Side::Buy ? 1000 - offset : 1000 + offset;
    }
  }
  return orders;
}

// The book is held near kDepth resting orders: above it the next step
// cancels a random resting order, below it the next order is placed. Ids of
// makers filled meanwhile stay in the list; their cancels are refused.
void BM_EngineMixed(benchmark::State& state) {
  constexpr size_t kDepth = 2000;
  const std::vector<node::engine::OrderRequest> orders = makeOrders(1 << 16);
  node::engine::Engine engine(kMarkets);
  std::vector<std::pair<uint64_t, const std::string*>> resting;
  resting.reserve(kDepth + 1);
  uint64_t pick = 1;
  size_t next = 0;
  uint64_t cancels = 0;
  const uint64_t allocationsBefore = bench::allocations();
  for (auto _ : state) {
    if (resting.size() > kDepth) {
      pick = pick * 6364136223846793005ULL + 1442695040888963407ULL;
      size_t at = static_cast<size_t>(pick >> 33) % resting.size();
      benchmark::DoNotOptimize(engine.cancel(resting[at].first, *resting[at].second));
      resting[at] = resting.back();
      resting.pop_back();
      ++cancels;
    } else {
      const node::engine::OrderRequest& r = orders[next++ & (orders.size() - 1)];
      node::engine::PlaceResult result = engine.place(r);
      if (result.status == node::engine::OrderStatus::Open || result.status == node::engine::OrderStatus::Partial) {
        resting.emplace_back(result.orderId, &r.userId);
      }
      benchmark::DoNotOptimize(result);
    }
  }
  const uint64_t allocated = bench::allocations() - allocationsBefore;
  node::engine::Stats stats = engine.stats();
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_order"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
  state.counters["cancel_share"] = static_cast<double>(cancels) / static_cast<double>(state.iterations());
  state.counters["trades_per_op"] = static_cast<double>(stats.trades) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineMixed);

// Resting limits that never cross, then cancelled: the book-keeping alone.
void BM_EngineAddCancel(benchmark::State& state) {
  node::engine::Engine engine(kMarkets);
  node::engine::OrderRequest r;
  r.userId = "maker";
  r.symbol = "BTC-USD";
  r.size = 1;
  uint64_t n = 0;
  const uint64_t allocationsBefore = bench::allocations();
  for (auto _ : state) {
    r.price = 900 + static_cast<double>(n++ % 64);
    node::engine::PlaceResult placed = engine.place(r);
    benchmark::DoNotOptimize(engine.cancel(placed.orderId, r.userId));
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["allocs_per_order"] =
      static_cast<double>(bench::allocations() - allocationsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineAddCancel);

void BM_SharedEngineCall(benchmark::State& state) {
  static node::engine::SharedEngine* shared = nullptr;
  if (state.thread_index() == 0) shared = new node::engine::SharedEngine(kMarkets);
  // Every thread passes a barrier as its loop starts and ends, so thread 0's
  // engine exists for the whole loop.
  for (auto _ : state) {
    benchmark::DoNotOptimize(shared->call([](node::engine::Engine& e) { return e.stats().sequence; }));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}

void BM_SharedEnginePlace(benchmark::State& state) {
  static node::engine::SharedEngine* shared = nullptr;
  if (state.thread_index() == 0) shared = new node::engine::SharedEngine(kMarkets);
  const std::vector<node::engine::OrderRequest> orders = makeOrders(1 << 13);
  size_t i = 0;
  for (auto _ : state) {
    const node::engine::OrderRequest& r = orders[i++ % orders.size()];
    benchmark::DoNotOptimize(shared->call([&](node::engine::Engine& e) { return e.place(r); }));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}

}  // namespace

BENCHMARK(BM_SharedEngineCall)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_SharedEnginePlace)->Threads(1)->Threads(16)->UseRealTime();

BENCHMARK_MAIN();
