#include "json/envelope.h"

namespace json {
Value Envelope::toJson() const { return Record{{"type", type}}; }
base::Result<Envelope> decodeEnvelope(std::string_view) { return base::makeError("json: not implemented"); }
}  // namespace json
