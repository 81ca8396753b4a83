/*
 * Checks json::printMessage through its captured output: a value that can be encoded is written in
 * full, and one holding NaN or an infinity must write nothing at all.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json/json.h"
#include "tests/support/capture.h"

namespace {

TEST(PrintMessage, WritesIndentedTextAndLineFeedOrNothingAndTheError) {
  struct Case {
    json::Value value;
    const char* want;
    const char* error = "";
  } cases[] = {
      {json::Record{{"order_id", uint64_t{42}}, {"status", "submitted"}},
       "{\n  \"order_id\": 42,\n  \"status\": \"submitted\"\n}\n"},
      {json::Value(), "null\n"},
      {json::Array{}, "[]\n"},
      {json::Array{std::nan("")}, "", "json: unsupported value: NaN"},
      {json::Object{{"x", -HUGE_VAL}}, "", "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    // Stays empty when printing succeeds, which matches the default error in Case.
    std::string error;
    EXPECT_EQ(testsupport::captured([&] {
                if (auto status = json::printMessage(c.value); !status) error = status.error().message;
              }),
              c.want);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
