#pragma once

// Internal to the JSON library: a strict reader of the first JSON value of
// a text, shared by parseFirst and decodeEnvelope. It reads the text in
// place, one pass, and builds only what its caller asks for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/small_stack.h"
#include "json/value.h"

namespace json::detail {

// Deeper input is refused. Reading, encoding, copying and destroying use
// no recursion, so the limit only bounds the work on hostile input; a node
// may well send a few thousand levels.
inline constexpr size_t kMaxDepth = 10000;

// A number as written: its text and what its digits allow.
struct NumberToken {
  std::string_view text;
  bool negative = false;
  bool integer = false;    // no fraction and no exponent
  bool fitsU64 = false;    // an integer whose magnitude fits 64 bits
  uint64_t magnitude = 0;  // set when fitsU64
};

class Reader {
 public:
  static constexpr int kEnd = -1;

  // A UTF-8 byte order mark at the very start is skipped.
  explicit Reader(std::string_view text);

  // Skips JSON white space; gives the next byte without taking it, or kEnd.
  int peek() {
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c > ' ' || !isSpace(static_cast<char>(c))) return c;
      ++p_;
    }
    return kEnd;
  }
  void take() { ++p_; }

  // Each reads the value that starts at the next byte (after peek). depth
  // is the nesting level that a container there would have, 1 at the top.
  bool readValue(Value& out, size_t depth);
  bool readValueAsDoubles(Value& out, size_t depth);  // every number a double
  bool skipValue(size_t depth);                       // checks it, builds nothing
  // After '{' was taken; depth is the object's own level.
  bool readObjectAsDoubles(Object& out, size_t depth);

  // At '"'. Bytes that are not UTF-8 read as U+FFFD.
  bool readString(std::string& out);
  // At a member's key: reads it, then the ':' after it. key views the text
  // itself, or scratch when the key had to be decoded.
  bool readKey(std::string_view& key, std::string& scratch);
  // At '-' or a digit.
  bool readNumber(NumberToken& out);
  // At the word's first byte.
  bool readLiteral(std::string_view word);
  // Fails for a number beyond the range of a double.
  bool toDouble(const NumberToken& number, double& out);

  // After '{' was taken: more tells whether a member (its key) follows.
  bool objectStart(bool& more);
  // After a member's value: takes ',' or '}'.
  bool objectNext(bool& more);

  // An unexpected byte at the reading position (or the end of the text);
  // context tells what was being read. Always false.
  bool unexpected(std::string_view context);
  // Always false.
  bool fail(std::string message);
  const std::string& error() const { return error_; }

 private:
  // Reads the value at the next byte into slot, or, with openObject, the
  // rest of an object whose '{' was taken; depth as for readValue.
  template <int kMode>
  bool walk(Value* slot, size_t depth, Object* openObject);
  // A value that is not a container, starting with byte c.
  template <int kMode>
  bool scalar(Value* out, int c);
  template <int kMode>
  bool number(Value* out);
  template <class Sink>
  bool scanString(Sink& sink);
  template <class Sink>
  bool escape(Sink& sink);
  bool hex4(uint32_t& out);
  bool failEnd();
  bool failHere(std::string_view what);

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string error_;
};

std::string depthError();

}  // namespace json::detail
