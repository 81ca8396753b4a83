#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "node/engine/book.h"

namespace node::engine {

// Every order by id. Ids are handed out in sequence, so records live in
// chunks of consecutive ids: a lookup is two indexings, and neighbours in
// time are neighbours in memory. A finished order is kept while it is
// among the newest `retention` ids (rounded up to whole chunks); open
// orders (resting or awaiting their trigger) are always kept. Old chunks
// are swept as a whole, in memory order, and freed once nothing in them
// is kept.
class OrderStore {
 public:
  static constexpr size_t kChunk = 1024;

  explicit OrderStore(size_t retention) : retention_(retention) {}

  // The record for the next id, default-initialised apart from its id.
  OrderRecord& create();
  OrderRecord* find(uint64_t id);
  const OrderRecord* find(uint64_t id) const;
  // The order is no longer open; outside the window it goes at once.
  void finished(const OrderRecord& order);

  // Kept orders in ascending id.
  template <class F>
  void forEach(F&& f) const {
    for (const auto& chunk : chunks_) {
      if (!chunk) continue;
      for (const OrderRecord& r : chunk->records) {
        if (r.id != 0) f(r);
      }
    }
  }

 private:
  struct Chunk {
    std::array<OrderRecord, kChunk> records;
    size_t kept = 0;
  };

  void sweep(size_t index);
  void forget(size_t index, OrderRecord& record);
  static void forget(OrderRecord& record);
  void release(size_t index);

  size_t retention_;
  uint64_t nextId_ = 1;
  size_t swept_ = 0;                            // chunks below this index have been swept
  std::vector<std::unique_ptr<Chunk>> chunks_;  // chunk k: ids k*kChunk+1 ...
  // The last chunk freed: the next chunk needed, so that a steady stream
  // of orders allocates none.
  std::unique_ptr<Chunk> spare_;
};

}  // namespace node::engine
