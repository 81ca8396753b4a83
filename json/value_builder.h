#pragma once

// Internal to the JSON library: builds Values from nlohmann SAX events.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/utf8.h"
#include "json/value.h"

namespace json::detail {

// Deeper input is refused: the tree is destroyed and encoded recursively,
// so unbounded nesting from the network would exhaust the stack (a level
// costs up to about 1 KB of stack in sanitizer builds).
inline constexpr size_t kMaxDepth = 1000;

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

}  // namespace json::detail
