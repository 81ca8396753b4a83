/*
 * Pins the text for nanosecond counts: one unit with a trimmed fraction below a minute, then
 * minutes and hours in front, zero parts kept, as in 1h0m0s. INT64_MIN is included because its
 * magnitude does not fit int64_t.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatDuration, Table) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1µs"},
      {250'000, "250µs"},
      {1'500, "1.5µs"},
      {1'500'000, "1.5ms"},
      {1'234'567, "1.234567ms"},
      {2'000'000'000, "2s"},
      {90'000'000'000, "1m30s"},
      {3'723'500'000'000, "1h2m3.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {-1'500'000, "-1.5ms"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(base::formatDuration(ns), text) << ns;
}

}  // namespace
