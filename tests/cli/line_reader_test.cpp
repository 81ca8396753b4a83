#include "client/cli/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Feeds the input through a pipe from a second thread (the input may be
// larger than the pipe's capacity) and collects every line read.
std::vector<std::string> readAll(const std::string& input, size_t chunk = 4096, bool* tooLong = nullptr) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < input.size();) {
      const size_t n = std::min(chunk, input.size() - at);
      const ssize_t w = write(fds[1], input.data() + at, n);
      if (w <= 0) break;
      at += static_cast<size_t>(w);
    }
    close(fds[1]);
  });
  std::vector<std::string> lines;
  client::cli::LineReader reader(fds[0]);
  while (auto line = reader.next()) lines.push_back(*line);
  // The reader may have stopped early; drain so the writer can finish.
  char sink[4096];
  while (read(fds[0], sink, sizeof sink) > 0) {
  }
  writer.join();
  close(fds[0]);
  EXPECT_FALSE(reader.next().has_value());
  if (tooLong) *tooLong = reader.tooLong();
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LineReader, SplitsLines) {
  struct Case {
    std::string input;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},  // last line without LF
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},  // only the CR right before LF goes
      {"a\rb\n", {"a\rb"}},
      {"last\r", {"last"}},
      {"\n\n x \n", {"", "", " x "}},
  };
  for (const auto& c : cases) {
    bool tooLong = true;
    EXPECT_EQ(readAll(c.input, 4096, &tooLong), c.lines) << ::testing::PrintToString(c.input);
    EXPECT_FALSE(tooLong);
  }
}

TEST(LineReader, LongestLineFitsTheBuffer) {
  const std::string longest(65535, 'x');
  EXPECT_EQ(readAll("a\n" + longest + "\nb\n"), (Lines{"a", longest, "b"}));
  EXPECT_EQ(readAll(longest), (Lines{longest}));
  // Byte by byte arrival must not change the outcome.
  EXPECT_EQ(readAll(longest + "\nz", 1000), (Lines{longest, "z"}));
}

TEST(LineReader, OverlongLineEndsTheInput) {
  const std::string tooLong(65536, 'x');
  EXPECT_EQ(readAll("a\n" + tooLong + "\nb\n"), (Lines{"a"}));
  EXPECT_EQ(readAll("a\n" + tooLong), (Lines{"a"}));
  // The CR counts towards the limit.
  EXPECT_EQ(readAll("a\n" + std::string(65535, 'x') + "\r\nb\n"), (Lines{"a"}));
  EXPECT_EQ(readAll(std::string(70000, 'y') + "\nb\n"), Lines{});
  // Told apart from the end of the input.
  bool stopped = false;
  EXPECT_EQ(readAll("a\n" + tooLong + "\nb\n", 4096, &stopped), (Lines{"a"}));
  EXPECT_TRUE(stopped);
}

}  // namespace
