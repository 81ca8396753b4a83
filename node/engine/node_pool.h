#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace node::engine {

// Recycles the nodes of the books' level maps: levels come and go with
// nearly every order, and a freed node is the next new level's. Holds at
// most as many nodes as were ever in use at once; owned by the engine and
// outliving its maps. Nodes of another size (none today) go to the heap.
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() {
    while (free_ != nullptr) {
      Free* next = free_->next;
      ::operator delete(free_);
      free_ = next;
    }
  }

  void* take(size_t bytes) {
    if (size_ == 0) size_ = bytes;
    if (bytes != size_ || free_ == nullptr) return ::operator new(bytes);
    Free* node = free_;
    free_ = node->next;
    return node;
  }

  void give(void* node, size_t bytes) {
    if (bytes != size_) return ::operator delete(node);
    free_ = new (node) Free{free_};
  }

 private:
  struct Free {
    Free* next;
  };
  size_t size_ = 0;
  Free* free_ = nullptr;
};

// A std allocator drawing single nodes from a NodePool.
template <class T>
struct PoolAllocator {
  using value_type = T;
  static_assert(sizeof(T) >= sizeof(void*));

  explicit PoolAllocator(NodePool& p) : pool(&p) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}

  T* allocate(size_t n) {
    if (n != 1) return std::allocator<T>().allocate(n);
    return static_cast<T*>(pool->take(sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n != 1) return std::allocator<T>().deallocate(p, n);
    pool->give(p, sizeof(T));
  }

  template <class U>
  bool operator==(const PoolAllocator<U>& other) const {
    return pool == other.pool;
  }

  NodePool* pool;
};

}  // namespace node::engine
