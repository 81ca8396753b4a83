#include "base/output.h"
#include "json/json.h"

namespace json {

void printMessage(const Value& value) {
  auto text = encodeIndented(value);
  if (!text) {
    base::writeOut("\n");
    return;
  }
  text->push_back('\n');
  base::writeOut(*text);
}

}  // namespace json
