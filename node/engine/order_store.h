#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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
      for (size_t i = 0; i < chunk->built; ++i) {
        const OrderRecord& r = chunk->record(i);
        if (r.id != 0) f(r);
      }
    }
  }

 private:
  // Records are built one by one as their ids are handed out: building
  // all of a new chunk at once would write a hundred kilobytes in one go,
  // pushing what the other threads of the process work on out of the cache.
  // Records below `built` exist; a chunk is only ever filled from the front.
  struct Chunk {
    Chunk() {}  // leaves the storage unwritten
    ~Chunk() { std::destroy_n(&record(0), built); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    OrderRecord& record(size_t i) {
      return *std::launder(reinterpret_cast<OrderRecord*>(storage + i * sizeof(OrderRecord)));
    }
    const OrderRecord& record(size_t i) const {
      return *std::launder(reinterpret_cast<const OrderRecord*>(storage + i * sizeof(OrderRecord)));
    }

    alignas(OrderRecord) std::byte storage[kChunk * sizeof(OrderRecord)];
    size_t built = 0;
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
