#include "base/output.h"
#include "json/json.h"

namespace json {
void printMessage(const Value& value) {
  auto text = encodeIndented(value);
  base::writeOut(text ? *text + "\n" : std::string("\n"));
}
}  // namespace json
