#include "json/envelope.h"

#include <limits>
#include <optional>

#include "json/value_builder.h"

namespace json {
namespace {

enum class Field { kNone, kType, kData, kError, kRequestId, kTimestamp };

Field exactField(std::string_view key) {
  if (key == "type") return Field::kType;
  if (key == "data") return Field::kData;
  if (key == "error") return Field::kError;
  if (key == "request_id") return Field::kRequestId;
  if (key == "timestamp") return Field::kTimestamp;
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

// Decodes the envelope straight from the SAX events: only "data" is built
// as a tree, members with other keys are skipped without being stored.
class EnvelopeHandler {
 public:
  bool null() {
    if (dataBuilder_) return forward([](auto& b) { return b.null(); });
    if (skipDepth_ > 0 || depth_ == 0) return true;  // null at the top: empty envelope
    if (field_ == Field::kData) envelope_.data.reset();
    return true;  // null leaves the other fields as they are
  }
  bool boolean(bool b) {
    if (dataBuilder_) return forward([b](auto& builder) { return builder.boolean(b); });
    return scalar("bool");
  }
  bool number_integer(int64_t n) {
    if (dataBuilder_) return forward([n](auto& b) { return b.number_integer(n); });
    if (skipDepth_ == 0 && depth_ == 1 && field_ == Field::kTimestamp) {
      envelope_.timestamp = n;
      return true;
    }
    return scalar("number");
  }
  bool number_unsigned(uint64_t n) {
    if (dataBuilder_) return forward([n](auto& b) { return b.number_unsigned(n); });
    if (skipDepth_ == 0 && depth_ == 1 && field_ == Field::kTimestamp) {
      if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return refuse("json: cannot unmarshal number " + std::to_string(n) + " into field timestamp of type int64");
      }
      envelope_.timestamp = static_cast<int64_t>(n);
      return true;
    }
    return scalar("number");
  }
  bool number_float(double d, const std::string& text) {
    if (dataBuilder_) return forward([&](auto& b) { return b.number_float(d, text); });
    if (skipDepth_ == 0 && depth_ == 1 && field_ == Field::kTimestamp) {
      return refuse("json: cannot unmarshal number " + text + " into field timestamp of type int64");
    }
    return scalar("number");
  }
  bool string(std::string& s) {
    if (dataBuilder_) return forward([&](auto& b) { return b.string(s); });
    if (skipDepth_ > 0 || depth_ == 0) return scalar("string");
    switch (field_) {
      case Field::kType:
        envelope_.type = std::move(s);
        return true;
      case Field::kError:
        envelope_.error = std::move(s);
        return true;
      case Field::kRequestId:
        envelope_.requestId = std::move(s);
        return true;
      default:
        return scalar("string");
    }
  }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(size_t n) {
    if (dataBuilder_) return forward([n](auto& b) { return b.start_object(n); });
    if (skipDepth_ > 0) return skipOpen();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (field_ == Field::kData) {
      dataBuilder_.emplace(/*numbersAsDoubles=*/true, detail::kMaxDepth - 1);
      return dataBuilder_->start_object(n);
    }
    if (field_ != Field::kNone) return mismatch("object");
    return skipOpen();
  }
  bool key(std::string& k) {
    if (dataBuilder_) return dataBuilder_->key(k);
    if (skipDepth_ == 0) field_ = matchField(k);
    return true;
  }
  bool end_object() {
    if (dataBuilder_) return forward([](auto& b) { return b.end_object(); });
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    depth_ = 0;
    return true;
  }
  bool start_array(size_t n) {
    if (dataBuilder_) return forward([n](auto& b) { return b.start_array(n); });
    if (skipDepth_ > 0) return skipOpen();
    if (depth_ == 0) return mismatch("array");
    if (field_ != Field::kNone) return mismatch("array");
    return skipOpen();
  }
  bool end_array() {
    if (dataBuilder_) return forward([](auto& b) { return b.end_array(); });
    --skipDepth_;
    return true;
  }

  const std::string& error() const { return error_; }
  Envelope take() { return std::move(envelope_); }

 private:
  // Hands an event to the "data" builder; once the object is complete
  // it becomes the field.
  template <class Event>
  bool forward(Event event) {
    if (!event(*dataBuilder_)) {
      error_ = dataBuilder_->error();
      return false;
    }
    if (dataBuilder_->done()) {
      envelope_.data = std::move(*dataBuilder_->take().asObject());
      dataBuilder_.reset();
    }
    return true;
  }

  // A string, number or bool outside "data".
  bool scalar(const char* kind) {
    if (skipDepth_ > 0 || (depth_ == 1 && field_ == Field::kNone)) return true;
    return mismatch(kind);
  }

  bool mismatch(const char* kind) {
    if (depth_ == 0) return refuse(std::string("json: cannot unmarshal ") + kind + " into envelope of type object");
    return refuse(std::string("json: cannot unmarshal ") + kind + " into field " + fieldName(field_) + " of type " +
                  fieldKind(field_));
  }

  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool skipOpen() {
    if (static_cast<size_t>(skipDepth_) + 1 >= detail::kMaxDepth) return refuse(detail::depthError());
    ++skipDepth_;
    return true;
  }

  Envelope envelope_;
  int depth_ = 0;      // 0 outside the top-level object, 1 inside it
  int skipDepth_ = 0;  // nesting inside a member that is ignored
  Field field_ = Field::kNone;
  std::optional<detail::ValueBuilder> dataBuilder_;
  std::string error_;
};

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
  EnvelopeHandler handler;
  if (auto status = detail::runSax(text, handler); !status) return status.error();
  return handler.take();
}

}  // namespace json
