#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace json {

// The inbound WebSocket envelope.
struct Envelope {
  std::string type;
  std::optional<Object> data;  // absent when missing or null
  std::string error;
  std::string requestId;
  int64_t timestamp = 0;

  // Record form: "type" always; "data", "error", "request_id" and
  // "timestamp" only when not empty or 0.
  Value toJson() const;
};

// First JSON value only; keys matched exactly, else without regard to
// letter case; strict kinds; numbers inside "data" become doubles. A top
// level null gives an empty envelope; a null member leaves its text or
// timestamp field as it is and makes "data" absent. Kind errors read like
// "json: cannot unmarshal number into field type of type string".
base::Result<Envelope> decodeEnvelope(std::string_view text);

// decodeEnvelope for a requester that reads one member of its answer's
// data: the same success and the same errors for every text, but when the
// envelope's "request_id" is requestId, "data" holds only its member named
// dataKey (the others are checked and skipped, never built). Any other
// envelope is decoded whole.
base::Result<Envelope> decodeAnswerEnvelope(std::string_view text, std::string_view requestId,
                                            std::string_view dataKey);

}  // namespace json
