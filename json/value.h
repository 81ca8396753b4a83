#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;

// A number written with a fixed count of decimals, rounded to the nearest
// ("%.3f"): for the answers whose form is fixed so. Never read.
struct Decimal {
  double value = 0;
  int places = 0;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

using Array = std::vector<Value>;
// Free-form object: encoded with its keys in ascending byte order.
using Object = std::map<std::string, Value, std::less<>>;
// Record: encoded with its members in the order given. Members that a
// record leaves out when empty are simply not added.
using Record = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  using Storage =
      std::variant<std::nullptr_t, bool, double, int64_t, uint64_t, std::string, Decimal, Array, Object, Record>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(int64_t i) : v_(i) {}
  Value(uint64_t u) : v_(u) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Decimal d) : v_(d) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Record r) : v_(std::move(r)) {}

  // Copying and destroying walk the tree without recursion: a value read
  // from the network may be nested thousands of levels deep.
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept = default;
  ~Value() {
    if (v_.index() >= kFirstContainer && holdsNested()) releaseNested();
  }

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isDouble() const { return std::holds_alternative<double>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isArray() const { return std::holds_alternative<Array>(v_); }
  bool isObject() const { return std::holds_alternative<Object>(v_); }
  bool isRecord() const { return std::holds_alternative<Record>(v_); }
  bool isInt64() const { return std::holds_alternative<int64_t>(v_); }
  bool isUint64() const { return std::holds_alternative<uint64_t>(v_); }

  // Null when the value is of another kind.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const double* asDouble() const { return std::get_if<double>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const Array* asArray() const { return std::get_if<Array>(&v_); }
  const Object* asObject() const { return std::get_if<Object>(&v_); }
  const Record* asRecord() const { return std::get_if<Record>(&v_); }
  const int64_t* asInt64() const { return std::get_if<int64_t>(&v_); }
  const uint64_t* asUint64() const { return std::get_if<uint64_t>(&v_); }
  Array* asArray() { return std::get_if<Array>(&v_); }
  Object* asObject() { return std::get_if<Object>(&v_); }
  Record* asRecord() { return std::get_if<Record>(&v_); }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  // Member by member, without recursion.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // A container with a non-empty container inside: destroying it by the
  // members' own destructors would recurse.
  bool holdsNested() const;
  // Moves every nested container out and destroys them one by one.
  void releaseNested() noexcept;

  static constexpr size_t kFirstContainer = 7;  // Array, Object and Record come last in Storage

  Storage v_;
};

}  // namespace json
