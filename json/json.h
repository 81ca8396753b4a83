#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace json {

// Compact form, no white space between tokens, no trailing line feed.
// Fails for a number that is not finite ("json: unsupported value: NaN",
// "+Inf", "-Inf").
base::Result<std::string> encodeCompact(const Value& value);

// Indented form: two blanks per level, no prefix, no trailing line feed.
base::Result<std::string> encodeIndented(const Value& value);

// Appends the compact form to out (no line feed). On failure out holds
// whatever was appended before the fault was found.
base::Status appendCompact(std::string& out, const Value& value);

// The encoder's own pieces, for callers that write JSON without building a
// Value: a string with the encoder's escapes (<, >, & and U+2028/9 as \u
// escapes, bytes that are not UTF-8 as U+FFFD), and numbers in its form.
void appendString(std::string& out, std::string_view s);
void appendUnsigned(std::string& out, uint64_t n);
// Fails as encodeCompact does for a number that is not finite.
base::Status appendDouble(std::string& out, double d);

// Reads the first JSON value of the text and ignores what follows it.
// A number written as an integer (no fraction, no exponent) that fits in
// 64 bits stays an integer (int64_t, else uint64_t); every other number
// becomes a double, and one beyond the range of a double fails. A later
// duplicate key wins; bytes that are not UTF-8 read as U+FFFD; nesting
// deeper than 10000 levels fails. Errors read "json: ...", for instance
// "json: unexpected end of JSON input".
base::Result<Value> parseFirst(std::string_view text);

// The indented form and a line feed on standard output, in one write. A
// value that cannot be encoded writes nothing and gives the encoder's
// error: a result is never shown as an empty line that looks like success.
base::Status printMessage(const Value& value);

// What printMessage writes, appended to out instead (nothing on failure).
base::Status appendMessage(std::string& out, const Value& value);

}  // namespace json
