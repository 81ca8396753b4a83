#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/main/seed.h"

namespace {

// Every order of the text, fed in pieces of `piece` bytes (0: at once).
base::Result<std::vector<node::main::SeedOrder>> parseSeed(std::string_view text, size_t maxLine = 65535,
                                                           size_t piece = 0) {
  std::vector<node::main::SeedOrder> orders;
  node::main::SeedReader reader(maxLine, [&orders](const node::main::SeedOrder& seed) {
    orders.push_back(seed);
    return base::Status();
  });
  if (piece == 0) piece = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += piece) {
    base::Status fed = reader.feed(text.substr(at, piece));
    if (!fed) return fed.error();
  }
  base::Status last = reader.finish();
  if (!last) return last.error();
  return orders;
}

TEST(NodeSeed, ReadsOrdersAndRefusesBadLines) {
  const std::string text =
      "# user symbol side price size\n"
      "alice BTC-USD buy 49900 1\r\n"
      "\n"
      "  bob\tETH-USD  SELL 3000.5 0.25  \n"
      "carol BTC-USD Sell 1e4 2";
  // However the bytes arrive, the same orders come out.
  for (size_t piece : {0, 1, 2, 7}) {
    auto parsed = parseSeed(text, 65535, piece);
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_EQ(parsed->size(), 3u) << piece;
    const node::main::SeedOrder& bob = (*parsed)[1];
    EXPECT_EQ(bob.line, 4);
    EXPECT_EQ(bob.order.userId, "bob");
    EXPECT_EQ(bob.order.symbol, "ETH-USD");
    EXPECT_EQ(bob.order.side, node::engine::Side::Sell);
    EXPECT_EQ(bob.order.type, node::engine::OrderType::Limit);
    EXPECT_EQ(bob.order.price, 3000.5);
    EXPECT_EQ(bob.order.size, 0.25);
    EXPECT_EQ((*parsed)[2].order.price, 1e4);
  }

  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"alice BTC-USD buy 1", "line 1: want USER SYMBOL SIDE PRICE SIZE"},
      {"# ok\nalice BTC-USD hold 1 1", "line 2: side must be buy or sell"},
      {"alice BTC-USD buy 1x 1", "line 1: price is not a number"},
      {"alice BTC-USD buy 1 one", "line 1: size is not a number"},
      {"alice BTC-USD buy 1 1 extra", "line 1: want USER SYMBOL SIDE PRICE SIZE"},
      // A byte-order mark is skipped only where a file begins.
      {"alice BTC-USD buy 1 1\n\xEF\xBB\xBFz BTC-USD buy 1 1 1", "line 2: want USER SYMBOL SIDE PRICE SIZE"},
  };
  for (const Case& c : cases) {
    auto bad = parseSeed(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error().message, c.error) << c.text;
  }
}

// A leading UTF-8 byte-order mark is not part of the first user's name,
// even when it arrives a byte at a time.
TEST(NodeSeed, SkipsALeadingByteOrderMark) {
  for (size_t piece : {0, 1, 2}) {
    auto parsed = parseSeed(
        "\xEF\xBB\xBF"
        "alice BTC-USD buy 1 1\n",
        65535, piece);
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].order.userId, "alice") << piece;
  }
}

// A line may hold maxLine bytes before its line feed, a CR included, and
// not one more: the reading stops there, so no line grows without bound.
TEST(NodeSeed, LinesAreBounded) {
  const std::string line = "alice BTC-USD buy 1 1";  // 21 bytes
  struct Case {
    std::string text;
    size_t maxLine;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {line + "\n", 21, ""},
      {line + "\r\n", 21, "line 1: longer than 21 bytes"},
      {"#\n" + line + " \n", 21, "line 2: longer than 21 bytes"},
      {line, 20, "line 1: longer than 20 bytes"},
      {std::string(1 << 20, 'x'), 65535, "line 1: longer than 65535 bytes"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 5}) {
      auto parsed = parseSeed(c.text, c.maxLine, piece);
      if (c.error.empty()) {
        EXPECT_TRUE(parsed) << parsed.error().message;
      } else {
        ASSERT_FALSE(parsed) << c.text.substr(0, 40);
        EXPECT_EQ(parsed.error().message, c.error);
      }
    }
  }
}

// What the sink refuses fails with the line it came from.
TEST(NodeSeed, SinkRefusalNamesTheLine) {
  node::main::SeedReader reader(100, [](const node::main::SeedOrder& seed) -> base::Status {
    if (seed.order.symbol == "DOGE-USD") return base::makeError("unknown market");
    return {};
  });
  EXPECT_TRUE(reader.feed("a BTC-USD buy 1 1\n# c\n"));
  base::Status refused = reader.feed("a DOGE-USD buy 1 1\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "line 3: unknown market");
}

}  // namespace
