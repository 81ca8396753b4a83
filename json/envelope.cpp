#include "json/envelope.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "json/reader.h"

namespace json {
namespace {

enum class Field { kNone, kType, kData, kError, kRequestId, kTimestamp };

Field exactField(std::string_view key) {
  // By length first: each test is then one fixed-size comparison.
  switch (key.size()) {
    case 4:
      if (std::memcmp(key.data(), "type", 4) == 0) return Field::kType;
      if (std::memcmp(key.data(), "data", 4) == 0) return Field::kData;
      break;
    case 5:
      if (std::memcmp(key.data(), "error", 5) == 0) return Field::kError;
      break;
    case 9:
      if (std::memcmp(key.data(), "timestamp", 9) == 0) return Field::kTimestamp;
      break;
    case 10:
      if (std::memcmp(key.data(), "request_id", 10) == 0) return Field::kRequestId;
      break;
    default:
      break;
  }
  return Field::kNone;
}

// Matches without regard to letter case, as simple Unicode case folding
// does for the letters of our keys: ASCII, plus U+017F (long s) for s and
// U+212A (Kelvin sign) for k. No other character folds onto ASCII.
Field foldedField(std::string_view key) {
  char folded[16];
  size_t length = 0;
  for (size_t i = 0; i < key.size();) {
    if (length == sizeof folded) return Field::kNone;
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      folded[length++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded[length++] = 's';
      i += 2;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      folded[length++] = 'k';
      i += 3;
    } else {
      return Field::kNone;
    }
  }
  return exactField(std::string_view(folded, length));
}

Field matchField(std::string_view key) {
  const Field exact = exactField(key);
  return exact != Field::kNone ? exact : foldedField(key);
}

const char* fieldName(Field field) {
  switch (field) {
    case Field::kType:
      return "type";
    case Field::kData:
      return "data";
    case Field::kError:
      return "error";
    case Field::kRequestId:
      return "request_id";
    case Field::kTimestamp:
      return "timestamp";
    case Field::kNone:
      break;
  }
  return "";
}

const char* fieldKind(Field field) {
  switch (field) {
    case Field::kData:
      return "object";
    case Field::kTimestamp:
      return "int64";
    default:
      return "string";
  }
}

// A value of the wrong kind at the next byte (c). A scalar is read in full
// first, so that a fault inside it is the one reported.
bool refuseKind(detail::Reader& reader, int c, Field field, bool topLevel) {
  const char* kind;
  if (c == '{') {
    kind = "object";
  } else if (c == '[') {
    kind = "array";
  } else {
    if (!reader.skipValue(2)) return false;
    kind = c == '"' ? "string" : c == 't' || c == 'f' ? "bool" : "number";
  }
  if (topLevel) return reader.fail(std::string("json: cannot unmarshal ") + kind + " into envelope of type object");
  return reader.fail(std::string("json: cannot unmarshal ") + kind + " into field " + fieldName(field) + " of type " +
                     fieldKind(field));
}

bool isNumberStart(int c) {
  return c == '-' || (c >= '0' && c <= '9');
}

bool readTimestamp(detail::Reader& reader, int64_t& out) {
  detail::NumberToken number;
  if (!reader.readNumber(number)) return false;
  constexpr uint64_t kInt64Max = std::numeric_limits<int64_t>::max();
  if (number.fitsU64 && number.magnitude <= kInt64Max + (number.negative ? 1 : 0)) {
    out = number.negative ? static_cast<int64_t>(0 - number.magnitude) : static_cast<int64_t>(number.magnitude);
    return true;
  }
  double ignored;
  if (!reader.toDouble(number, ignored)) return false;  // beyond a double: that fault first
  return reader.fail("json: cannot unmarshal number " + std::string(number.text) +
                     " into field timestamp of type int64");
}

// The awaited answer's id and the one member of its data to build.
struct Answer {
  std::string_view requestId;
  std::string_view dataKey;
  bool dataLean = false;  // the data read holds dataKey alone
};

bool readDataMember(detail::Reader& reader, std::string_view key, Object& out);

// A member of the envelope object, at its value. A null leaves a text or
// the timestamp as it is and makes "data" absent; members with other keys
// are checked and skipped without being built. With answer, data that
// comes after the awaited request id is read lean.
bool readMember(detail::Reader& reader, Field field, Envelope& envelope, Answer* answer) {
  const int c = reader.peek();
  if (c == 'n') {
    if (!reader.readLiteral("null")) return false;
    if (field == Field::kData) envelope.data.reset();
    return true;
  }
  switch (field) {
    case Field::kNone:
      return reader.skipValue(2);
    case Field::kType:
      return c == '"' ? reader.readString(envelope.type) : refuseKind(reader, c, field, false);
    case Field::kError:
      return c == '"' ? reader.readString(envelope.error) : refuseKind(reader, c, field, false);
    case Field::kRequestId:
      return c == '"' ? reader.readString(envelope.requestId) : refuseKind(reader, c, field, false);
    case Field::kTimestamp:
      return isNumberStart(c) ? readTimestamp(reader, envelope.timestamp) : refuseKind(reader, c, field, false);
    case Field::kData:
      if (c != '{') return refuseKind(reader, c, field, false);
      reader.take();
      if (answer) {
        answer->dataLean = envelope.requestId == answer->requestId;
        if (answer->dataLean) return readDataMember(reader, answer->dataKey, envelope.data.emplace());
      }
      return reader.readObjectAsDoubles(envelope.data.emplace(), 2);
  }
  return false;
}

// After an object's '{' was taken: onMember(key) reads each member's value.
template <class OnMember>
bool readMembers(detail::Reader& reader, OnMember onMember) {
  bool more = false;
  if (!reader.objectStart(more)) return false;
  std::string scratch;
  while (more) {
    std::string_view key;
    if (!reader.readKey(key, scratch)) return false;
    if (!onMember(key)) return false;
    if (!reader.objectNext(more)) return false;
  }
  return true;
}

bool readEnvelope(detail::Reader& reader, Envelope& envelope, Answer* answer) {
  const int c = reader.peek();
  if (c == 'n') return reader.readLiteral("null");  // an empty envelope
  if (c != '{') return refuseKind(reader, c, Field::kNone, true);
  reader.take();
  return readMembers(reader,
                     [&](std::string_view key) { return readMember(reader, matchField(key), envelope, answer); });
}

// After the data object's '{' was taken: its member named key alone (a
// later duplicate winning, as in the whole object), every other member
// checked and skipped. Skipping checks what reading does, at the same
// depths, so a fault reads as in the whole object.
bool readDataMember(detail::Reader& reader, std::string_view key, Object& out) {
  return readMembers(reader, [&](std::string_view name) {
    if (name != key) return reader.skipValue(3);
    Value value;
    if (!reader.readValueAsDoubles(value, 3)) return false;
    out.insert_or_assign(std::string(name), std::move(value));
    return true;
  });
}

}  // namespace

Value Envelope::toJson() const {
  Record record;
  record.reserve(5);
  record.emplace_back("type", type);
  if (data && !data->empty()) record.emplace_back("data", *data);
  if (!error.empty()) record.emplace_back("error", error);
  if (!requestId.empty()) record.emplace_back("request_id", requestId);
  if (timestamp != 0) record.emplace_back("timestamp", timestamp);
  return record;
}

base::Result<Envelope> decodeEnvelope(std::string_view text) {
  detail::Reader reader(text);
  Envelope envelope;
  if (!readEnvelope(reader, envelope, nullptr)) return base::makeError(reader.error());
  return envelope;
}

base::Result<Envelope> decodeAnswerEnvelope(std::string_view text, std::string_view requestId,
                                            std::string_view dataKey) {
  if (requestId.empty()) return decodeEnvelope(text);
  detail::Reader reader(text);
  Envelope envelope;
  Answer answer{requestId, dataKey};
  if (!readEnvelope(reader, envelope, &answer)) return base::makeError(reader.error());
  if (!envelope.data) return envelope;
  if (envelope.requestId == requestId) {
    // The id came after the data, which was read whole.
    if (!answer.dataLean) {
      std::erase_if(*envelope.data, [dataKey](const auto& member) { return member.first != dataKey; });
    }
  } else if (answer.dataLean) {
    // A later request id replaced the awaited one: not the answer after all.
    return decodeEnvelope(text);
  }
  return envelope;
}

}  // namespace json
