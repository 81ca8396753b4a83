#include "base/output.h"
#include "json/json.h"

namespace json {

void appendMessage(std::string& out, const Value& value) {
  if (auto text = encodeIndented(value)) out += *text;
  out += '\n';
}

void printMessage(const Value& value) {
  std::string line;
  appendMessage(line, value);
  base::writeOut(line);
}

}  // namespace json
