#include "json/json.h"

namespace json {
base::Result<Value> parseFirst(std::string_view) { return base::makeError("json: not implemented"); }
void numbersToDoubles(Value&) {}
}  // namespace json
