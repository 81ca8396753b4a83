/*
 * Turns a protobuf message into JSON or a single line of text by reflection, with no code per
 * message type. Both forms take their fields from setFields and so agree on which known fields
 * appear, and both recurse into nested messages: renderMessage through jsonValue,
 * appendMessageText through appendFieldValue. The text form also writes the fields the schema does
 * not know, which the JSON form leaves out. The text helpers append to one shared string, whose
 * last character decides whether a space comes next.
 */
#include "client/grpc/render.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace client::rpc {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

std::vector<const FieldDescriptor*> setFields(const Message& message) {
  std::vector<const FieldDescriptor*> fields;
  // Lists fields in number order; proto3 fields at their zero value count
  // as not set.
  message.GetReflection()->ListFields(message, &fields);
  return fields;
}

// ---- JSON ----

json::Value jsonValue(const Message& message, const FieldDescriptor* field, int index) {
  const Reflection* r = message.GetReflection();
  // Reflection has separate getters for repeated and singular fields, and calling the wrong one is
  // a fatal error, so each case picks by this flag. The index counts for repeated fields only;
  // callers pass 0 otherwise.
  const bool repeated = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return static_cast<int64_t>(repeated ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64:
      return static_cast<int64_t>(repeated ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return static_cast<uint64_t>(repeated ? r->GetRepeatedUInt32(message, field, index)
                                            : r->GetUInt32(message, field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return static_cast<uint64_t>(repeated ? r->GetRepeatedUInt64(message, field, index)
                                            : r->GetUInt64(message, field));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return repeated ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return static_cast<double>(repeated ? r->GetRepeatedFloat(message, field, index) : r->GetFloat(message, field));
    case FieldDescriptor::CPPTYPE_BOOL:
      return repeated ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field);
    case FieldDescriptor::CPPTYPE_ENUM:
      // Read as a plain number, so a value the schema has no name for still comes through.
      return static_cast<int64_t>(repeated ? r->GetRepeatedEnumValue(message, field, index)
                                           : r->GetEnumValue(message, field));
    case FieldDescriptor::CPPTYPE_STRING:
      return repeated ? r->GetRepeatedString(message, field, index) : r->GetString(message, field);
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return renderMessage(repeated ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field));
  }
  // Reached only for a kind not listed above, since each case returns.
  return nullptr;
}

// ---- text form ----

void appendEscaped(std::string& out, std::string_view bytes, bool keepUtf8) {
  out += '"';
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up are negative; the range checks below need them as
    // 128 to 255.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // Octal with exactly three digits, so a digit that follows in the text cannot be read as part
    // of the escape: 0x01 becomes \001 and 0x7f becomes \177. The byte 0xc3 becomes \303 unless
    // keepUtf8 is set; then it passes as it is, without a check that the sequence is valid UTF-8.
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && !keepUtf8)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

template <class Int>
void appendInt(std::string& out, Int value) {
  // The longest 64-bit values take 20 characters with their sign, so the conversion cannot run out
  // of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

// Declared ahead because a message field's value is itself written by this function.
void appendMessageText(std::string& out, const Message& message);

void appendEnum(std::string& out, const FieldDescriptor* field, int number) {
  // No name is found for a number that a newer schema added; its digits are written instead.
  if (const auto* value = field->enum_type()->FindValueByNumber(number)) {
    out += value->name();
  } else {
    appendInt(out, number);
  }
}

void appendFieldValue(std::string& out, const Message& message, const FieldDescriptor* field, int index) {
  const Reflection* r = message.GetReflection();
  const bool repeated = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      appendInt(out, repeated ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      appendInt(out, repeated ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      appendInt(out, repeated ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      appendInt(out, repeated ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      out += formatTextDouble(repeated ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      out += formatTextDouble(repeated ? r->GetRepeatedFloat(message, field, index) : r->GetFloat(message, field));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (repeated ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field)) ? "true" : "false";
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      appendEnum(out, field,
                 repeated ? r->GetRepeatedEnumValue(message, field, index) : r->GetEnumValue(message, field));
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      // The reference may point into the message or into scratch, so scratch must live as long as
      // text is used.
      const std::string& text = repeated ? r->GetRepeatedStringReference(message, field, index, &scratch)
                                         : r->GetStringReference(message, field, &scratch);
      // Bytes fields share this C++ type with strings but need not hold UTF-8, so their high bytes
      // are escaped.
      appendEscaped(out, text, field->type() == FieldDescriptor::TYPE_STRING);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // The opening brace also tells appendSeparator that no space is due before the first inner
      // field.
      out += '{';
      appendMessageText(out, repeated ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field));
      out += '}';
      break;
  }
}

void appendSeparator(std::string& out) {
  // Gives "a:1 b:{c:2 d:3}": no space at the start or after an opening brace. A string value that
  // ends in a brace does not confuse this, as its closing quote comes last.
  if (!out.empty() && out.back() != '{') out += ' ';
}

void appendUnknownFields(std::string& out, const UnknownFieldSet& unknown) {
  std::vector<const UnknownField*> fields;
  fields.reserve(static_cast<size_t>(unknown.field_count()));
  for (int i = 0; i < unknown.field_count(); ++i) fields.push_back(&unknown.field(i));
  // Stable, so several values under one number keep the order they had in the set. Pointers are
  // sorted because the set itself is const.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const UnknownField* a, const UnknownField* b) { return a->number() < b->number(); });
  for (const UnknownField* field : fields) {
    appendSeparator(out);
    appendInt(out, field->number());
    char buf[24];
    switch (field->type()) {
      case UnknownField::TYPE_VARINT:
        out += ':';
        appendInt(out, field->varint());
        break;
      case UnknownField::TYPE_FIXED32:
        // Fixed-width values are padded to their full width, 8 hex digits here and 16 for 64 bits;
        // the longer form needs 20 bytes of buf with its terminator.
        std::snprintf(buf, sizeof buf, ":0x%08x", field->fixed32());
        out += buf;
        break;
      case UnknownField::TYPE_FIXED64:
        std::snprintf(buf, sizeof buf, ":0x%016llx", static_cast<unsigned long long>(field->fixed64()));
        out += buf;
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        out += ':';
        // The wire type does not tell text from bytes or a nested message, so nothing is taken for
        // UTF-8 here.
        appendEscaped(out, field->length_delimited(), false);
        break;
      case UnknownField::TYPE_GROUP:
        out += ":{";
        appendUnknownFields(out, field->group());
        out += '}';
        break;
    }
  }
}

void appendMessageText(std::string& out, const Message& message) {
  for (const FieldDescriptor* field : setFields(message)) {
    // A repeated field writes its name before each element, as in "x:1 x:2"; a singular one goes
    // round once and ignores the index.
    const int count = field->is_repeated() ? message.GetReflection()->FieldSize(message, field) : 1;
    for (int i = 0; i < count; ++i) {
      appendSeparator(out);
      out += field->name();
      out += ':';
      appendFieldValue(out, message, field, i);
    }
  }
  // Unknown fields follow all known ones, even where their numbers are lower. Nested messages do
  // the same inside their own braces.
  appendUnknownFields(out, message.GetReflection()->GetUnknownFields(message));
}

}  // namespace

json::Value renderMessage(const google::protobuf::Message& message) {
  json::Record record;
  const Reflection* r = message.GetReflection();
  for (const FieldDescriptor* field : setFields(message)) {
    // A repeated field becomes an array even with one element; an empty one is not listed by
    // setFields and so has no entry.
    if (field->is_repeated()) {
      json::Array items;
      const int count = r->FieldSize(message, field);
      items.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) items.push_back(jsonValue(message, field, i));
      record.emplace_back(field->name(), std::move(items));
    } else {
      record.emplace_back(field->name(), jsonValue(message, field, 0));
    }
  }
  return record;
}

std::string textForm(const google::protobuf::Message& message) {
  std::string out;
  appendMessageText(out, message);
  return out;
}

std::string formatTextDouble(double value) {
  // NaN and the infinities have no exponent to find, so they must be gone before the parsing
  // below.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back to the same value. The
  // scientific form comes first because its exponent decides which form is returned.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  const std::string_view scientific(buf, static_cast<size_t>(end - buf));
  const size_t e = scientific.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over: "1e+06" is read from
  // "06" as 6, "2.5e-05" from "-05" as -5.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                  exponent);
  // 1000000 has exponent 6 and stays "1e+06"; 100000 has 5 and 0.0001 has -4, so both go on to the
  // plain form.
  if (exponent < -4 || exponent > 5) return std::string(scientific);
  // Overwrites buf, which the scientific view points into; that view must not be used from here
  // on.
  auto [plainEnd, plainEc] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  (void)plainEc;
  return std::string(buf, plainEnd);
}

std::string quotedText(std::string_view text) {
  std::string out;
  // Keeps UTF-8 readable, so a rejected word in an error message looks as it was typed, apart from
  // the escaped characters.
  appendEscaped(out, text, true);
  return out;
}

}  // namespace client::rpc
