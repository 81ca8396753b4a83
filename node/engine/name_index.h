#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "node/engine/name_hash.h"

namespace node::engine {

// Ids by name, looked up once or twice per order: open addressing in one
// array of a power-of-two size, so a lookup is a hash, a mask and mostly a
// single slot (the standard map divides by a prime and follows a pointer
// per entry). Keys are views: the names must outlive the index and never
// change. Never shrinks; names are only added.
class NameIndex {
 public:
  std::optional<uint32_t> find(std::string_view name) const {
    if (slots_.empty()) return std::nullopt;
    size_t hash = NameHash()(name);
    for (size_t at = hash & mask();; at = (at + 1) & mask()) {
      const Slot& slot = slots_[at];
      if (slot.name.data() == nullptr) return std::nullopt;
      if (slot.hash == hash && sameName(slot.name, name)) return slot.id;
    }
  }

  // The name must not be in the index yet.
  void insert(std::string_view name, uint32_t id) {
    // At most half full: probes stay short and an empty slot ends each.
    if (2 * (used_ + 1) > slots_.size()) grow();
    place(Slot{NameHash()(name), nonNull(name), id});
    ++used_;
  }

 private:
  struct Slot {
    size_t hash = 0;
    std::string_view name;  // data() == nullptr: empty
    uint32_t id = 0;
  };

  size_t mask() const { return slots_.size() - 1; }

  // An empty name still needs a non-null data() to mark its slot taken.
  static std::string_view nonNull(std::string_view name) {
    return name.data() != nullptr ? name : std::string_view("");
  }

  void place(const Slot& entry) {
    size_t at = entry.hash & mask();
    while (slots_[at].name.data() != nullptr) at = (at + 1) & mask();
    slots_[at] = entry;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& entry : old) {
      if (entry.name.data() != nullptr) place(entry);
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace node::engine
