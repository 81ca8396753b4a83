// Fuzzes the envelope decoder and the generic parser against the encoder:
// whatever decodes must encode, and decoding its own encoding must give
// the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "json/envelope.h"
#include "json/json.h"

namespace {

// Every number inside the value as a double, with a stack of its own: the
// input may nest as deep as the reader allows.
void numbersToDoubles(json::Value& root) {
  std::vector<json::Value*> pending{&root};
  while (!pending.empty()) {
    json::Value& value = *pending.back();
    pending.pop_back();
    if (const int64_t* n = value.asInt64()) {
      value = static_cast<double>(*n);
    } else if (const uint64_t* u = value.asUint64()) {
      value = static_cast<double>(*u);
    } else if (json::Array* array = value.asArray()) {
      for (json::Value& element : *array) pending.push_back(&element);
    } else if (json::Object* object = value.asObject()) {
      for (auto& [key, member] : *object) pending.push_back(&member);
    } else if (json::Record* record = value.asRecord()) {
      for (auto& [key, member] : *record) pending.push_back(&member);
    }
  }
}

// The answer reader against the whole one: the same verdict and error,
// the same envelope but for the data of the awaited answer, which holds
// only the one member.
void checkAnswerReader(std::string_view text, const base::Result<json::Envelope>& whole, std::string_view requestId) {
  constexpr std::string_view kKey = "order_id";
  const auto answer = json::decodeAnswerEnvelope(text, requestId, kKey);
  if (whole.ok() != answer.ok()) std::abort();
  if (!whole) {
    if (whole.error().message != answer.error().message) std::abort();
    return;
  }
  if (answer->type != whole->type || answer->error != whole->error || answer->requestId != whole->requestId ||
      answer->timestamp != whole->timestamp || answer->data.has_value() != whole->data.has_value()) {
    std::abort();
  }
  if (!whole->data) return;
  json::Object expected = *whole->data;
  if (!requestId.empty() && whole->requestId == requestId) {
    std::erase_if(expected, [kKey](const auto& member) { return member.first != kKey; });
  }
  if (!(json::Value(*answer->data) == json::Value(expected))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto whole = json::decodeEnvelope(text);
  checkAnswerReader(text, whole, whole ? std::string_view(whole->requestId) : std::string_view());
  checkAnswerReader(text, whole, "req-1");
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
    numbersToDoubles(*value);
    numbersToDoubles(*again);
    if (!(*again == *value)) std::abort();
  }
  return 0;
}
