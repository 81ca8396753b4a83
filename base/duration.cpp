/*
 * Builds the text back to front, unit letter first and lowest digit next, and reverses it once at
 * the end. Spans under a second get a single unit with a fraction; longer ones are split into
 * seconds, minutes and hours.
 */
#include "base/duration.h"

#include <algorithm>

namespace base {
namespace {

// Appends the digits of v / 10^prec's fractional part (without trailing
// zeros) and gives back the integer part.
uint64_t appendFraction(std::string& reversed, uint64_t v, int prec) {
  bool any = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    any = any || digit != '0';
    if (any) reversed.push_back(digit);
    v /= 10;
  }
  if (any) reversed.push_back('.');
  return v;
}

void appendInt(std::string& reversed, uint64_t v) {
  do {
    reversed.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v > 0);
}

}  // namespace

std::string formatDuration(int64_t nanoseconds) {
  const bool negative = nanoseconds < 0;
  // Negating as unsigned stays defined for the smallest int64_t, whose magnitude has no signed
  // counterpart.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
  std::string r;  // built back to front
  if (u < 1'000'000'000ULL) {
    r.push_back('s');
    int prec = 0;
    if (u == 0) {
      return "0s";
    } else if (u < 1'000ULL) {
      r.push_back('n');
    } else if (u < 1'000'000ULL) {
      prec = 3;
      r += "\xB5\xC2";  // µ, reversed UTF-8
    } else {
      prec = 6;
      r.push_back('m');
    }
    u = appendFraction(r, u, prec);
    appendInt(r, u);
  } else {
    r.push_back('s');
    // For 90'500'000'000 this appends the fraction 5 and its point and leaves 90, which splits
    // into 30 seconds and 1 minute: 1m30.5s.
    u = appendFraction(r, u, 9);
    appendInt(r, u % 60);
    u /= 60;
    if (u > 0) {
      r.push_back('m');
      appendInt(r, u % 60);
      u /= 60;
      if (u > 0) {
        r.push_back('h');
        appendInt(r, u);
      }
    }
  }
  if (negative) r.push_back('-');
  std::reverse(r.begin(), r.end());
  return r;
}

}  // namespace base
