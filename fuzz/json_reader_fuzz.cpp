// The JSON reader against the former nlohmann SAX decoding: both accept or
// both refuse, equal values when both accept, and the same message for
// every fault that is not a syntax error (those each words on its own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/envelope.h"
#include "json/json.h"
#include "json/reference/sax_reference.h"

namespace {

bool isSyntaxError(const std::string& message) {
  return message.rfind("json: parse error", 0) == 0 || message == "json: unexpected end of JSON input";
}

template <class T>
void checkErrors(const base::Result<T>& mine, const base::Result<T>& reference) {
  const std::string& got = mine.error().message;
  const std::string& want = reference.error().message;
  if (isSyntaxError(want) ? !isSyntaxError(got) : got != want) std::abort();
}

// Equal, and equal in text too, so that -0.0 and 0.0 differ.
bool sameValue(const json::Value& a, const json::Value& b) {
  if (!(a == b)) return false;
  auto ta = json::encodeCompact(a);
  auto tb = json::encodeCompact(b);
  return ta.ok() && tb.ok() && *ta == *tb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto value = json::parseFirst(text);
  const auto referenceValue = json::reference::parseFirst(text);
  if (value.ok() != referenceValue.ok()) std::abort();
  if (value.ok() && !sameValue(*value, *referenceValue)) std::abort();
  if (!value.ok()) checkErrors(value, referenceValue);

  const auto envelope = json::decodeEnvelope(text);
  const auto referenceEnvelope = json::reference::decodeEnvelope(text);
  if (envelope.ok() != referenceEnvelope.ok()) std::abort();
  if (!envelope.ok()) {
    checkErrors(envelope, referenceEnvelope);
    return 0;
  }
  if (envelope->type != referenceEnvelope->type || envelope->error != referenceEnvelope->error ||
      envelope->requestId != referenceEnvelope->requestId || envelope->timestamp != referenceEnvelope->timestamp ||
      envelope->data.has_value() != referenceEnvelope->data.has_value()) {
    std::abort();
  }
  if (envelope->data && !sameValue(json::Value(*envelope->data), json::Value(*referenceEnvelope->data))) std::abort();
  return 0;
}
