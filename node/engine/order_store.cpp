#include "node/engine/order_store.h"

#include <memory>

namespace node::engine {

OrderRecord& OrderStore::create() {
  uint64_t id = nextId_++;
  size_t index = static_cast<size_t>((id - 1) / kChunk);
  if (index == chunks_.size()) chunks_.push_back(spare_ ? std::move(spare_) : std::make_unique<Chunk>());
  // A chunk leaves the window once `retention` newer ids exist.
  while (swept_ < index && id >= retention_ && (swept_ + 1) * kChunk <= id - retention_) sweep(swept_++);
  Chunk& c = *chunks_[index];
  // Made afresh in place: a temporary assigned would be built first and
  // then copied over field by field.
  const size_t at = (id - 1) % kChunk;
  OrderRecord* slot = &c.record(at);
  if (at < c.built) {
    std::destroy_at(slot);
  } else {
    c.built = at + 1;
  }
  OrderRecord& r = *std::construct_at(slot);
  r.id = id;
  // The next order's record is written next, most likely on a line long
  // out of the cache.
  if ((id % kChunk) != 0) __builtin_prefetch(&c.record(id % kChunk), 1);
  ++c.kept;
  return r;
}

OrderRecord* OrderStore::find(uint64_t id) {
  return const_cast<OrderRecord*>(static_cast<const OrderStore*>(this)->find(id));
}

const OrderRecord* OrderStore::find(uint64_t id) const {
  if (id == 0 || id >= nextId_) return nullptr;
  const auto& chunk = chunks_[static_cast<size_t>((id - 1) / kChunk)];
  if (!chunk) return nullptr;
  // Ids below nextId_ have been built in their chunk.
  const OrderRecord& r = chunk->record((id - 1) % kChunk);
  return r.id == id ? &r : nullptr;
}

void OrderStore::finished(const OrderRecord& order) {
  size_t index = static_cast<size_t>((order.id - 1) / kChunk);
  if (index < swept_) forget(index, chunks_[index]->record((order.id - 1) % kChunk));
}

void OrderStore::sweep(size_t index) {
  Chunk& c = *chunks_[index];
  for (size_t i = 0; i < c.built; ++i) {
    OrderRecord& r = c.record(i);
    if (r.id != 0 && !r.open()) {
      forget(r);
      --c.kept;
    }
  }
  if (c.kept == 0) release(index);
}

void OrderStore::forget(size_t index, OrderRecord& record) {
  forget(record);
  if (--chunks_[index]->kept == 0) release(index);
}

// The sweep reads a whole chunk that has long left the cache: it writes
// only what marks the record gone and frees what it holds; create()
// clears the rest.
void OrderStore::forget(OrderRecord& record) {
  record.id = 0;
  if (record.clientId.capacity() > std::string().capacity()) std::string().swap(record.clientId);
}

void OrderStore::release(size_t index) {
  spare_ = std::move(chunks_[index]);
}

}  // namespace node::engine
