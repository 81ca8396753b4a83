#include "json/json.h"

namespace json {
base::Status appendCompact(std::string&, const Value&) { return base::makeError("json: not implemented"); }
base::Result<std::string> encodeCompact(const Value&) { return base::makeError("json: not implemented"); }
base::Result<std::string> encodeIndented(const Value&) { return base::makeError("json: not implemented"); }
}  // namespace json
