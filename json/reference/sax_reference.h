#pragma once

// The former nlohmann SAX decoding, kept as the reference that tests, fuzz
// targets and benchmarks compare the reader against. Not part of vo_json.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/envelope.h"
#include "json/utf8.h"
#include "json/value.h"

namespace json::reference {
namespace sax {

using detail::firstInvalidUtf8;
using detail::replaceInvalidUtf8;

// Deeper input is refused: the tree is destroyed and encoded recursively,
// so unbounded nesting from the network would exhaust the stack (a level
// costs up to about 1 KB of stack in sanitizer builds).
inline constexpr size_t kMaxDepth = 10000;

inline std::string depthError() {
  return "json: exceeded max nesting depth of " + std::to_string(kMaxDepth);
}

// position counts the bytes the lexer read, the one it failed on included;
// past the end means the text stopped inside a value.
inline std::string syntaxErrorMessage(size_t position, size_t textSize, const std::exception& cause) {
  if (position > textSize) return "json: unexpected end of JSON input";
  std::string_view what = cause.what();
  // Drop nlohmann's "[json.exception.parse_error.101] " tag.
  if (!what.empty() && what.front() == '[') {
    if (const size_t close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return "json: " + std::string(what);
}

class ValueBuilder {
 public:
  // With numbersAsDoubles every number becomes a double; otherwise an
  // integer that fits 64 bits stays an integer.
  explicit ValueBuilder(bool numbersAsDoubles, size_t maxDepth = kMaxDepth)
      : numbersAsDoubles_(numbersAsDoubles), maxDepth_(maxDepth) {}

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(int64_t n) {
    // Only text with a minus sign arrives here, so 0 was written "-0".
    if (numbersAsDoubles_) return put(Value(n == 0 ? -0.0 : static_cast<double>(n)));
    return put(Value(n));
  }
  bool number_unsigned(uint64_t n) {
    if (numbersAsDoubles_) return put(Value(static_cast<double>(n)));
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return put(Value(static_cast<int64_t>(n)));
    return put(Value(n));
  }
  bool number_float(double d, const std::string&) { return put(Value(d)); }
  bool string(std::string& s) { return put(Value(std::move(s))); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(size_t) { return open(Value(Object())); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(Value(Array())); }
  bool end_array() { return close(); }

  // True once the first value is complete.
  bool done() const { return done_; }
  Value take() { return std::move(root_); }
  // Set when the builder itself refused the input.
  const std::string& error() const { return error_; }

 private:
  // Places a value where the parse stands: the root, the next array
  // element, or the member of the pending key (a later duplicate wins).
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* parent = stack_.back();
    if (Array* array = parent->asArray()) {
      array->push_back(std::move(v));
      return &array->back();
    }
    auto [it, inserted] = parent->asObject()->insert_or_assign(std::move(key_), std::move(v));
    return &it->second;
  }

  bool put(Value&& v) {
    place(std::move(v));
    if (stack_.empty()) done_ = true;
    return true;
  }

  bool open(Value&& container) {
    if (stack_.size() >= maxDepth_) {
      error_ = depthError();
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  bool numbersAsDoubles_;
  size_t maxDepth_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
  bool done_ = false;
};

// Forwards SAX events to a handler and turns parse failures into text.
template <class Handler>
class ErrorCapture {
 public:
  ErrorCapture(Handler& handler, size_t textSize) : h_(handler), textSize_(textSize) {}

  bool null() { return h_.null(); }
  bool boolean(bool b) { return h_.boolean(b); }
  bool number_integer(int64_t n) { return h_.number_integer(n); }
  bool number_unsigned(uint64_t n) { return h_.number_unsigned(n); }
  bool number_float(double d, const std::string& text) { return h_.number_float(d, text); }
  bool string(std::string& s) { return h_.string(s); }
  bool binary(nlohmann::json::binary_t& b) { return h_.binary(b); }
  bool start_object(size_t n) { return h_.start_object(n); }
  bool key(std::string& k) { return h_.key(k); }
  bool end_object() { return h_.end_object(); }
  bool start_array(size_t n) { return h_.start_array(n); }
  bool end_array() { return h_.end_array(); }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& cause) {
    syntaxError_ = syntaxErrorMessage(position, textSize_, cause);
    return false;
  }

  const std::string& syntaxError() const { return syntaxError_; }

 private:
  Handler& h_;
  size_t textSize_;
  std::string syntaxError_;
};

// Runs a SAX handler over the first JSON value of text; whatever follows
// that value is not read. A handler refuses input by returning false from
// an event after setting the text that error() gives. Bytes that are not
// well-formed UTF-8 read as U+FFFD, so a garbled text loses a character,
// not the whole message (nlohmann alone would refuse it).
template <class Handler>
base::Status runSax(std::string_view text, Handler& handler) {
  try {
    std::string repaired;
    if (const size_t bad = firstInvalidUtf8(text); bad != std::string_view::npos) {
      repaired = replaceInvalidUtf8(text, bad);
      text = repaired;
    }
    ErrorCapture<Handler> capture(handler, text.size());
    const char* begin = text.data();
    if (nlohmann::json::sax_parse(begin, begin + text.size(), &capture, nlohmann::json::input_format_t::json,
                                  /*strict=*/false)) {
      return {};
    }
    if (!capture.syntaxError().empty()) return base::makeError(capture.syntaxError());
    return base::makeError(handler.error().empty() ? std::string("json: invalid input") : handler.error());
  } catch (const std::exception& e) {
    return base::makeError(std::string("json: ") + e.what());
  }
}

enum class Field { kNone, kType, kData, kError, kRequestId, kTimestamp };

struct FieldSpec {
  Field field;
  std::string_view name;
  const char* kind;  // the Go type named when a value of another kind comes
};

inline constexpr FieldSpec kFields[] = {
    {Field::kType, "type", "string"},          {Field::kData, "data", "object"},
    {Field::kError, "error", "string"},        {Field::kRequestId, "request_id", "string"},
    {Field::kTimestamp, "timestamp", "int64"},
};

// Every entry of Unicode's simple case folding (CaseFolding.txt, status C
// and S) whose folded form is ASCII: the capital letters, U+017F LATIN
// SMALL LETTER LONG S and U+212A KELVIN SIGN. Every other character is
// either ASCII and folds to itself, or folds to something that no key
// holds.
struct AsciiFold {
  char32_t from;
  char to;
};
inline constexpr AsciiFold kFoldsToAscii[] = {
    {0x0041, 'a'}, {0x0042, 'b'}, {0x0043, 'c'}, {0x0044, 'd'}, {0x0045, 'e'}, {0x0046, 'f'}, {0x0047, 'g'},
    {0x0048, 'h'}, {0x0049, 'i'}, {0x004A, 'j'}, {0x004B, 'k'}, {0x004C, 'l'}, {0x004D, 'm'}, {0x004E, 'n'},
    {0x004F, 'o'}, {0x0050, 'p'}, {0x0051, 'q'}, {0x0052, 'r'}, {0x0053, 's'}, {0x0054, 't'}, {0x0055, 'u'},
    {0x0056, 'v'}, {0x0057, 'w'}, {0x0058, 'x'}, {0x0059, 'y'}, {0x005A, 'z'}, {0x017F, 's'}, {0x212A, 'k'},
};

// The key's code points; the key is valid UTF-8 (the text was repaired
// before parsing).
inline std::u32string codePoints(std::string_view key) {
  std::u32string points;
  for (size_t i = 0; i < key.size();) {
    const auto lead = static_cast<unsigned char>(key[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < key.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(key[i + k]) & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// The key folded by kFoldsToAscii, or nullopt when it holds a character
// that folds to no ASCII letter.
inline std::optional<std::string> foldedToAscii(std::string_view key) {
  std::string folded;
  for (char32_t point : codePoints(key)) {
    char to = point < 0x80 ? static_cast<char>(point) : '\0';
    for (const AsciiFold& fold : kFoldsToAscii) {
      if (fold.from == point) to = fold.to;
    }
    if (to == '\0' && point != 0) return std::nullopt;
    folded.push_back(to);
  }
  return folded;
}

// An exact match first, then one without regard to letter case.
inline Field matchField(std::string_view key) {
  for (const FieldSpec& spec : kFields) {
    if (spec.name == key) return spec.field;
  }
  const std::optional<std::string> folded = foldedToAscii(key);
  if (!folded) return Field::kNone;
  for (const FieldSpec& spec : kFields) {
    if (spec.name == *folded) return spec.field;
  }
  return Field::kNone;
}

inline const FieldSpec& specOf(Field field) {
  for (const FieldSpec& spec : kFields) {
    if (spec.field == field) return spec;
  }
  static constexpr FieldSpec kNoField{Field::kNone, "", "string"};
  return kNoField;
}

inline const char* fieldName(Field field) {
  return specOf(field).name.data();
}

inline const char* fieldKind(Field field) {
  return specOf(field).kind;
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
      dataBuilder_.emplace(/*numbersAsDoubles=*/true, kMaxDepth - 1);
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
    if (static_cast<size_t>(skipDepth_) + 1 >= kMaxDepth) return refuse(depthError());
    ++skipDepth_;
    return true;
  }

  Envelope envelope_;
  int depth_ = 0;      // 0 outside the top-level object, 1 inside it
  int skipDepth_ = 0;  // nesting inside a member that is ignored
  Field field_ = Field::kNone;
  std::optional<ValueBuilder> dataBuilder_;
  std::string error_;
};

}  // namespace sax

inline base::Result<Value> parseFirst(std::string_view text) {
  sax::ValueBuilder builder(/*numbersAsDoubles=*/false);
  if (auto status = sax::runSax(text, builder); !status) return status.error();
  return builder.take();
}

inline base::Result<Envelope> decodeEnvelope(std::string_view text) {
  sax::EnvelopeHandler handler;
  if (auto status = sax::runSax(text, handler); !status) return status.error();
  return handler.take();
}

}  // namespace json::reference
