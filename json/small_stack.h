#pragma once

// Internal to the JSON library: the stack that replaces recursion when a
// tree is walked. Shallow trees, the usual case, never touch the heap.

#include <array>
#include <cstddef>
#include <vector>

namespace json::detail {

template <class T, size_t kInline = 32>
class SmallStack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  void push(const T& item) {
    if (size_ < kInline) {
      inline_[size_] = item;
    } else {
      spill_.push_back(item);
    }
    ++size_;
  }
  T& top() { return size_ <= kInline ? inline_[size_ - 1] : spill_.back(); }
  void pop() {
    if (size_ > kInline) spill_.pop_back();
    --size_;
  }

 private:
  std::array<T, kInline> inline_{};
  std::vector<T> spill_;
  size_t size_ = 0;
};

}  // namespace json::detail
