// What the engine itself costs per order of the mix: Engine::place on the
// calling thread, and the same through SharedEngine::call (the lock every
// node request takes).
#include <string>
#include <vector>

#include "base/output.h"
#include "bench/counting_allocator.h"
#include "bench/e2e/clock.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "bench/e2e/order_mix.h"
#include "node/engine/engine.h"
#include "node/engine/shared_engine.h"

namespace {

// The order depends on the index alone apart from fixed fields, so both timed loops in main can
// send the same sequence by counting from 0.
node::engine::OrderRequest request(uint64_t index) {
  bench::MixOrder order = bench::mixOrder(index);
  node::engine::OrderRequest r;
  r.userId = "default";
  r.symbol = bench::kMixSymbol;
  r.type = node::engine::OrderType::Limit;
  r.side = order.buy ? node::engine::Side::Buy : node::engine::Side::Sell;
  r.price = order.price;
  r.size = order.size;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"n"});
  const int64_t count = flags.number("n", 100000);
  const std::vector<std::string> markets{bench::kMixSymbol};

  node::engine::Engine direct(markets);
  // Read after the engine is built, so the cost of its construction stays out of the per-order
  // figure.
  const uint64_t allocationsBefore = bench::allocations();
  int64_t start = bench::nowNs();
  for (int64_t i = 0; i < count; ++i) {
    if (direct.place(request(static_cast<uint64_t>(i))).status == node::engine::OrderStatus::Rejected)
      bench::fail("engine_cost: order rejected");
  }
  // Integer division drops the fraction: 1,234,567 ns over 1,000 orders gives 1234. The time
  // includes building each request, not just placing it.
  const int64_t directNs = (bench::nowNs() - start) / count;
  // The requests' own strings are counted too, as the node builds them per request.
  const double allocationsPerOrder =
      static_cast<double>(bench::allocations() - allocationsBefore) / static_cast<double>(count);
  node::engine::OrderFilter open;
  open.openOnly = true;
  // Taken once the clock and the allocation count have been read, so that listing the open orders
  // adds to neither.
  const size_t resting = direct.orders(open).size();

  // A fresh engine, so the second loop does not start on the orders the first one left behind.
  node::engine::SharedEngine shared(markets);
  start = bench::nowNs();
  for (int64_t i = 0; i < count; ++i) {
    // The request is built inside the callback, so both loops do the same work per order and the
    // difference between the two times is what going through call adds.
    auto placed = shared.call([&](node::engine::Engine& e) { return e.place(request(static_cast<uint64_t>(i))); });
    if (placed.status == node::engine::OrderStatus::Rejected) bench::fail("engine_cost: order rejected");
  }
  const int64_t threadNs = (bench::nowNs() - start) / count;
  // The resting and trades figures come from the direct engine only.
  base::writeOut("orders=" + std::to_string(count) + " place_ns=" + std::to_string(directNs) + " place_allocs=" +
                 std::to_string(allocationsPerOrder) + " thread_call_ns=" + std::to_string(threadNs) +
                 " resting=" + std::to_string(resting) + " trades=" + std::to_string(direct.stats().trades) + "\n");
  base::exitNow(0);
}
