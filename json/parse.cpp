#include "json/json.h"
#include "json/reader.h"

#include <vector>

namespace json {

base::Result<Value> parseFirst(std::string_view text) {
  detail::Reader reader(text);
  Value value;
  if (!reader.readValue(value, 1)) return base::makeError(reader.error());
  return value;
}

void numbersToDoubles(Value& root) {
  // A stack of its own instead of recursion, for any depth.
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value& value = *pending.back();
    pending.pop_back();
    Value::Storage& storage = value.storage();
    if (const int64_t* n = value.asInt64()) {
      storage = static_cast<double>(*n);
    } else if (const uint64_t* u = value.asUint64()) {
      storage = static_cast<double>(*u);
    } else if (Array* array = value.asArray()) {
      for (Value& element : *array) pending.push_back(&element);
    } else if (Object* object = value.asObject()) {
      for (auto& [key, member] : *object) pending.push_back(&member);
    } else if (Record* record = value.asRecord()) {
      for (auto& [key, member] : *record) pending.push_back(&member);
    }
  }
}

}  // namespace json
