#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace node::engine {

// Hashes a user or market name eight bytes at a time. The standard hash
// of strings counts as slow, so the standard map scans small tables key
// by key instead; names are short and looked up per order.
struct NameHash {
  size_t operator()(std::string_view name) const {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
    uint64_t h = name.size() * kMul;
    const char* p = name.data();
    size_t n = name.size();
    if (n >= 8) {
      for (; n > 8; p += 8, n -= 8) h = mix(h ^ load<uint64_t>(p));
      return finish(mix(h ^ load<uint64_t>(p + n - 8)));  // the last eight, overlapping
    }
    uint64_t word = 0;
    if (n >= 4) {
      word = load<uint32_t>(p) | uint64_t{load<uint32_t>(p + n - 4)} << 32;
    } else if (n > 0) {
      word = uint64_t{static_cast<unsigned char>(p[0])} | uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
             uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    return finish(mix(h ^ word));
  }

 private:
  // No call to memcpy of a variable length: loads of fixed widths.
  template <class Word>
  static Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  static size_t finish(uint64_t h) { return static_cast<size_t>(h ^ (h >> 32)); }
  static uint64_t mix(uint64_t x) {
    x *= 0xbf58476d1ce4e5b9ULL;
    return x ^ (x >> 29);
  }
};

// Equal names, compared like the hash reads them: no call to memcmp for
// the short names of users and markets.
inline bool sameName(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return a == b;
  const char* p = a.data();
  const char* q = b.data();
  auto same = [](const char* x, const char* y, auto word) {
    decltype(word) u, v;
    std::memcpy(&u, x, sizeof u);
    std::memcpy(&v, y, sizeof v);
    return u == v;
  };
  if (n >= 8) return same(p, q, uint64_t{}) && same(p + n - 8, q + n - 8, uint64_t{});
  if (n >= 4) return same(p, q, uint32_t{}) && same(p + n - 4, q + n - 4, uint32_t{});
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace node::engine
