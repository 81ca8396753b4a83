#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace engine {

// Hashes a user or market name eight bytes at a time. The standard hash
// of strings counts as slow, so the standard map scans small tables key
// by key instead; names are short and looked up per order.
struct NameHash {
  size_t operator()(std::string_view name) const {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
    uint64_t h = name.size() * kMul;
    const char* p = name.data();
    size_t n = name.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      h = mix(h ^ word);
    }
    if (n > 0) {
      uint64_t word = 0;
      std::memcpy(&word, p, n);
      h = mix(h ^ word);
    }
    return static_cast<size_t>(h ^ (h >> 32));
  }

 private:
  static uint64_t mix(uint64_t x) {
    x *= 0xbf58476d1ce4e5b9ULL;
    return x ^ (x >> 29);
  }
};

// Equal names, with the first byte compared before the call to memcmp:
// names of one node seldom share a length and a first letter.
inline bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || a[0] == b[0]) && a == b;
}

}  // namespace engine
