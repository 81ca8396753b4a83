/*
 * Walks whole trees of values with a heap-allocated list of pending work instead of recursion, so
 * nesting depth costs heap memory and not call stack. Destruction, copying and comparison share
 * one pattern: take the last pending item, handle its own level, and queue what lies below. The
 * destructor in the header calls releaseNested only when holdsNested finds a non-empty container
 * among the direct children.
 */
#include "json/value.h"

#include <utility>
#include <vector>

namespace json {
namespace {

// An empty container counts as a leaf, because destroying it goes no deeper.
bool isNonEmptyContainer(const Value& value) {
  if (const Array* array = value.asArray()) return !array->empty();
  if (const Object* object = value.asObject()) return !object->empty();
  if (const Record* record = value.asRecord()) return !record->empty();
  return false;
}

// Calls fn on every member value of a container value.
template <class V, class Fn>
void forEachChild(V& value, Fn&& fn) {
  if (auto* array = value.asArray()) {
    for (auto& element : *array) fn(element);
  } else if (auto* object = value.asObject()) {
    for (auto& member : *object) fn(member.second);
  } else if (auto* record = value.asRecord()) {
    for (auto& member : *record) fn(member.second);
  }
}

}  // namespace

// Looks one level down only: [[1]] gives true, [1, []] gives false.
bool Value::holdsNested() const {
  bool nested = false;
  forEachChild(*this, [&](const Value& child) { nested = nested || isNonEmptyContainer(child); });
  return nested;
}

// For [[1, [2]], 3], [1, [2]] is queued first; handling it queues [2], so each value dies holding
// only leaves.
void Value::releaseNested() noexcept {
  std::vector<Value> pending;
  auto takeNested = [&pending](Value& value) {
    forEachChild(value, [&pending](Value& child) {
      if (isNonEmptyContainer(child)) pending.push_back(std::move(child));
    });
  };
  takeNested(*this);
  while (!pending.empty()) {
    // Moved out before takeNested runs, since its push_back may reallocate pending.
    Value value = std::move(pending.back());
    pending.pop_back();
    takeNested(value);
    // value now holds no non-empty container and goes without recursion.
  }
}

Value::Value(const Value& other) : v_(nullptr) {
  struct Copy {
    const Value* from;
    Value* to;
  };
  std::vector<Copy> pending{{&other, this}};
  while (!pending.empty()) {
    const Copy copy = pending.back();
    pending.pop_back();
    const Storage& from = copy.from->v_;
    Storage& to = copy.to->v_;
    if (const Array* array = std::get_if<Array>(&from)) {
      // Created at full size before any element's address is queued; growing it later would leave
      // the queued pointers dangling.
      Array& into = to.emplace<Array>(array->size());
      for (size_t i = 0; i < array->size(); ++i) pending.push_back({&(*array)[i], &into[i]});
    } else if (const Object* object = std::get_if<Object>(&from)) {
      Object& into = to.emplace<Object>();
      for (const auto& [key, member] : *object) {
        // The source iterates in key order, so end() is always the right hint; map nodes stay put,
        // so the queued address remains valid.
        pending.push_back({&member, &into.emplace_hint(into.end(), key, Value())->second});
      }
    } else if (const Record* record = std::get_if<Record>(&from)) {
      Record& into = to.emplace<Record>();
      into.reserve(record->size());
      // All members are added before the next loop takes their addresses.
      for (const auto& member : *record) into.emplace_back(member.first, Value());
      for (size_t i = 0; i < record->size(); ++i) pending.push_back({&(*record)[i].second, &into[i].second});
    } else {
      to = from;  // a scalar or a text
    }
  }
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  // Pairs the members of two containers of one kind; false when their
  // sizes or keys differ.
  auto pairMembers = [&pending](const auto& x, const auto& y) {
    // Must come first: the loop advances y's iterator without checking for its end.
    if (x.size() != y.size()) return false;
    auto it = y.begin();
    for (const auto& member : x) {
      // Compared by position, so records with the same members in another order are unequal.
      if (member.first != it->first) return false;
      pending.emplace_back(&member.second, &it->second);
      ++it;
    }
    return true;
  };
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    const Value::Storage& l = x->storage();
    const Value::Storage& r = y->storage();
    // Kinds must match exactly: int64_t 1 and double 1.0 are unequal.
    if (l.index() != r.index()) return false;
    if (const Array* la = std::get_if<Array>(&l)) {
      const Array& ra = std::get<Array>(r);
      if (la->size() != ra.size()) return false;
      for (size_t i = 0; i < la->size(); ++i) pending.emplace_back(&(*la)[i], &ra[i]);
    } else if (const Object* lo = std::get_if<Object>(&l)) {
      if (!pairMembers(*lo, std::get<Object>(r))) return false;
    } else if (const Record* lr = std::get_if<Record>(&l)) {
      if (!pairMembers(*lr, std::get<Record>(r))) return false;
    } else if (!(l == r)) {  // scalars and texts: the variant's own comparison
      return false;
    }
  }
  return true;
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old tree is replaced, so other may be a child of this value.
  if (this != &other) *this = Value(other);
  return *this;
}

}  // namespace json
