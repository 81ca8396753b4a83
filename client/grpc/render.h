#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace google::protobuf {
class Message;
}

namespace client::rpc {

// JSON form of a wire message: a record of the fields not at their zero
// value, in field-number order, under their snake-case names; enumeration
// values as numbers, 64-bit integers with all digits.
json::Value renderMessage(const google::protobuf::Message& message);

// Single-line text form: non-zero fields in number order, enumeration
// names, strings quoted; empty text for a message with every field zero.
std::string textForm(const google::protobuf::Message& message);

// A text between double quotes as the text form writes a string field:
// quotes, backslashes and control bytes escaped, UTF-8 kept.
std::string quotedText(std::string_view text);

// A double as the text form writes it: shortest round-trip digits, plain
// for decimal exponents -4..5, else exponent form (1e+06, 2.5e-05).
std::string formatTextDouble(double value);

}  // namespace client::rpc
