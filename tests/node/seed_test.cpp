#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/main/seed.h"

namespace {

TEST(NodeSeed, ReadsOrdersAndRefusesBadLines) {
  auto parsed = node::parseSeed(
      "# user symbol side price size\n"
      "alice BTC-USD buy 49900 1\r\n"
      "\n"
      "  bob\tETH-USD  SELL 3000.5 0.25  \n"
      "carol BTC-USD Sell 1e4 2");
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 3u);
  const node::SeedOrder& bob = (*parsed)[1];
  EXPECT_EQ(bob.line, 4);
  EXPECT_EQ(bob.order.userId, "bob");
  EXPECT_EQ(bob.order.symbol, "ETH-USD");
  EXPECT_EQ(bob.order.side, engine::Side::Sell);
  EXPECT_EQ(bob.order.type, engine::OrderType::Limit);
  EXPECT_EQ(bob.order.price, 3000.5);
  EXPECT_EQ(bob.order.size, 0.25);
  EXPECT_EQ((*parsed)[2].order.price, 1e4);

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
  };
  for (const Case& c : cases) {
    auto bad = node::parseSeed(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error().message, c.error) << c.text;
  }
}

}  // namespace
