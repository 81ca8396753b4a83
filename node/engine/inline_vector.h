#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace node::engine {

// A vector that keeps its first N elements inside itself, so that the few
// trades of one order need no allocation. Trivially copyable elements only:
// they move by memcpy. Cleared, it keeps what it allocated.
template <class T, size_t N>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  InlineVector() = default;
  InlineVector(const InlineVector& other) { assign(other); }
  InlineVector(InlineVector&& other) noexcept { take(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      size_ = 0;
      assign(other);
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~InlineVector() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void push_back(const T& value) {
    if (size_ == capacity_) grow(capacity_ * 2);
    new (data_ + size_) T(value);
    ++size_;
  }
  void clear() { size_ = 0; }

 private:
  bool onHeap() const { return data_ != inlineData(); }
  // Raw room, not N elements: constructing them would cost more than the
  // few trades put in.
  T* inlineData() { return reinterpret_cast<T*>(inline_); }
  const T* inlineData() const { return reinterpret_cast<const T*>(inline_); }

  void grow(size_t capacity) {
    T* bigger = static_cast<T*>(::operator new(capacity * sizeof(T)));
    std::memcpy(static_cast<void*>(bigger), data_, size_ * sizeof(T));
    if (onHeap()) ::operator delete(data_);
    data_ = bigger;
    capacity_ = capacity;
  }

  void assign(const InlineVector& other) {
    if (other.size_ > capacity_) grow(other.size_);
    std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }

  // Steals other's heap buffer, or copies its inline elements; other ends empty.
  void take(InlineVector& other) {
    if (other.onHeap()) {
      data_ = other.data_;
      capacity_ = other.capacity_;
      other.data_ = other.inlineData();
      other.capacity_ = N;
    } else {
      data_ = inlineData();
      capacity_ = N;
      std::memcpy(static_cast<void*>(inline_), other.inline_, other.size_ * sizeof(T));
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  void release() {
    if (onHeap()) ::operator delete(data_);
    data_ = inlineData();
    capacity_ = N;
    size_ = 0;
  }

  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = inlineData();
  size_t size_ = 0;
  size_t capacity_ = N;
};

}  // namespace node::engine
