/*
 * Encodes the whole value, indented, before the caller's string or the output is touched, so a
 * failed encoding changes neither of them.
 */
#include "base/output.h"
#include "json/json.h"

namespace json {

base::Status appendMessage(std::string& out, const Value& value) {
  auto text = encodeIndented(value);
  if (!text) return text.error();
  out += *text;
  out += '\n';
  return {};
}

base::Status printMessage(const Value& value) {
  std::string line;
  if (auto status = appendMessage(line, value); !status) return status;
  base::writeOut(line);
  return {};
}

}  // namespace json
