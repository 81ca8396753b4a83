// Fuzzes the envelope decoder and the generic parser against the encoder:
// whatever decodes must encode, and decoding its own encoding must give
// the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/envelope.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto envelope = json::decodeEnvelope(text)) {
    auto encoded = json::encodeCompact(envelope->toJson());
    if (!encoded) std::abort();
    auto again = json::decodeEnvelope(*encoded);
    if (!again) std::abort();
    auto reencoded = json::encodeCompact(again->toJson());
    if (!reencoded || *reencoded != *encoded) std::abort();
    if (!json::encodeIndented(envelope->toJson())) std::abort();
  } else if (envelope.error().message.empty()) {
    std::abort();
  }

  if (auto value = json::parseFirst(text)) {
    auto encoded = json::encodeCompact(*value);
    if (!encoded) std::abort();
    auto again = json::parseFirst(*encoded);
    if (!again) std::abort();
    // Compared as doubles: -0.0 reads back as the integer 0.
    json::numbersToDoubles(*value);
    json::numbersToDoubles(*again);
    if (!(*again == *value)) std::abort();
  }
  return 0;
}
