#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "json/json.h"

namespace {

// Runs fn with standard output sent to a temporary file; gives what it wrote.
std::string captureStdout(const std::function<void()>& fn) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(file), STDOUT_FILENO);
  fn();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  std::fclose(file);
  return out;
}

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
    std::string error;
    EXPECT_EQ(captureStdout([&] {
                if (auto status = json::printMessage(c.value); !status) error = status.error().message;
              }),
              c.want);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
