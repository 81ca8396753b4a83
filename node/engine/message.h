#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace node::engine {

// The text of an engine answer. Most are short and made per call ("order
// 42 cancelled"), more than a std::string holds without allocating: these
// stay inside; longer ones (a rejection listing every market) go to the
// heap. Converts to std::string_view and std::string where callers need one.
class Message {
 public:
  static constexpr size_t kInline = 62;

  Message() = default;
  // The whole inline room is copied: a copy of fixed size is a few moves,
  // one of the text's length a call.
  Message(const Message& other) : size_(other.size_), long_(other.long_) {
    std::memcpy(inline_, other.inline_, kInline);
  }
  Message(Message&& other) noexcept : size_(other.size_), long_(std::move(other.long_)) {
    std::memcpy(inline_, other.inline_, kInline);
  }
  Message& operator=(const Message& other) {
    if (this != &other) *this = Message(other);
    return *this;
  }
  Message& operator=(Message&& other) noexcept {
    if (this == &other) return *this;
    size_ = other.size_;
    long_ = std::move(other.long_);
    std::memcpy(inline_, other.inline_, kInline);
    return *this;
  }
  Message(const char* text) : Message(std::string_view(text)) {}
  Message(std::string_view text) { append(text); }
  Message(const std::string& text) : Message(std::string_view(text)) {}
  Message(std::string&& text) {
    if (text.size() <= kInline) {
      append(text);
    } else {
      long_ = std::move(text);
      size_ = kLong;
    }
  }

  Message& append(std::string_view text) {
    if (size_ != kLong && size_ + text.size() <= kInline) {
      std::memcpy(inline_ + size_, text.data(), text.size());
      size_ = static_cast<unsigned char>(size_ + text.size());
    } else {
      if (size_ != kLong) long_.assign(inline_, size_);
      long_.append(text);
      size_ = kLong;
    }
    return *this;
  }

  // The number in decimal, written in place: digit pairs stored straight
  // where they go, none read back (a narrow store read back by a wide load
  // stalls).
  Message& appendNumber(uint64_t n) {
    constexpr size_t kMaxDigits = 20;
    if (size_ == kLong || kInline - size_ < kMaxDigits) {
      char digits[kMaxDigits];
      return append(
          std::string_view(digits, static_cast<size_t>(std::to_chars(digits, digits + kMaxDigits, n).ptr - digits)));
    }
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    size_t length = digitCount(n);
    char* at = inline_ + size_ + length;
    for (; n >= 100; n /= 100) {
      at -= 2;
      std::memcpy(at, kPairs + 2 * (n % 100), 2);
    }
    if (n >= 10) {
      std::memcpy(at - 2, kPairs + 2 * n, 2);
    } else {
      at[-1] = static_cast<char>('0' + n);
    }
    size_ = static_cast<unsigned char>(size_ + length);
    return *this;
  }

  std::string_view view() const { return size_ == kLong ? std::string_view(long_) : std::string_view(inline_, size_); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return view().empty(); }
  size_t size() const { return view().size(); }

  friend bool operator==(const Message& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Message& a, const char* b) { return a.view() == b; }
  friend bool operator==(const Message& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Message& a, const Message& b) { return a.view() == b.view(); }
  friend std::string operator+(const char* a, const Message& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const std::string& a, const Message& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const Message& m) { return out << m.view(); }

 private:
  static constexpr unsigned char kLong = 255;

  // Digits of n in decimal, from its bit width (log10 2 ~ 1233 / 4096) and
  // one comparison: no loop whose exit the CPU must guess.
  static size_t digitCount(uint64_t n) {
    static constexpr uint64_t kPowers[] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};
    // n | 1 has as many digits as n (powers of ten from 10 up are even) and
    // one even for 0.
    uint64_t odd = n | 1;
    auto bits = static_cast<size_t>(64 - __builtin_clzll(odd));
    size_t guess = (bits * 1233) >> 12;
    return guess + (odd >= kPowers[guess] ? 1 : 0);
  }

  unsigned char size_ = 0;  // kLong: the text is in long_
  char inline_[kInline];    // the first size_ bytes are the text
  std::string long_;
};

}  // namespace node::engine
