/*
 * Reads one value at depth 1 and returns the reader's stored message on failure.
 */
#include "json/json.h"
#include "json/reader.h"

namespace json {

base::Result<Value> parseFirst(std::string_view text) {
  detail::Reader reader(text);
  Value value;
  if (!reader.readValue(value, 1)) return base::makeError(reader.error());
  return value;
}

}  // namespace json
