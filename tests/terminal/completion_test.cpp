// What Tab offers for the word under the cursor.
#include "client/cli/completion.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

// Not in sorted order, while the cases expect BTC-EUR before BTC-USD: the table also pins the
// order of the candidates.
const Words kSymbols = {"BTC-USD", "ETH-USD", "BTC-EUR"};

// The replacement is the longest beginning the candidates share, with a blank added when just one
// fits: "get_o" fits get_orderbook and get_orders and gives "get_order", while "pl" fits one and
// gives "place_order ". With no candidate the typed word stays, as "xyz" does.
TEST(Completion, WordsByPosition) {
  struct Case {
    std::string before;
    Words candidates;
    // Stands for the word under the cursor, not the whole line: "SWITCH g" gives "grpc ".
    std::string replacement;
  };
  const Case cases[] = {
      {"",
       {"auth", "cancel_order", "exit", "get_orderbook", "get_orders", "get_positions", "help", "info", "ping",
        "place_order", "protocol", "quit", "subscribe", "switch"},
       ""},
      {"pl", {"place_order"}, "place_order "},
      {"PL", {"place_order"}, "place_order "},  // command words ignore case
      {"get_", {"get_orderbook", "get_orders", "get_positions"}, "get_"},
      {"get_o", {"get_orderbook", "get_orders"}, "get_order"},
      {"  sw", {"switch"}, "switch "},
      {"switch ", {"grpc", "ws"}, ""},
      {"SWITCH g", {"grpc"}, "grpc "},
      {"switch grpc ", {}, ""},
      {"place_order ", {"BTC-EUR", "BTC-USD", "ETH-USD"}, ""},
      {"place_order bt", {"BTC-EUR", "BTC-USD"}, "BTC-"},
      {"place_order BTC-USD ", {"buy", "sell"}, ""},
      {"place_order BTC-USD s", {"sell"}, "sell "},
      {"place_order BTC-USD buy ", {"limit", "market", "stop", "stop_limit"}, ""},
      {"place_order BTC-USD buy stop", {"stop", "stop_limit"}, "stop"},
      {"place_order BTC-USD buy limit ", {}, ""},  // the price is free text
      {"subscribe E", {"ETH-USD"}, "ETH-USD "},
      {"get_orderbook\tB", {"BTC-EUR", "BTC-USD"}, "BTC-"},
      {"cancel_order ", {}, ""},
      {"xyz", {}, "xyz"},
      {"auth ", {}, ""},
  };
  for (const auto& c : cases) {
    // The quotes show a trailing blank, which decides whether a new word has begun.
    SCOPED_TRACE("'" + c.before + "'");
    const auto completion = client::cli::completeAt(c.before, kSymbols);
    EXPECT_EQ(completion.candidates, c.candidates);
    EXPECT_EQ(completion.replacement(), c.replacement);
  }
}

TEST(Completion, NoSymbolsKnownOffersNone) {
  EXPECT_TRUE(client::cli::completeAt("subscribe ", {}).candidates.empty());
  // X is no known symbol, yet the sides are offered: the third word goes by its position.
  EXPECT_EQ(client::cli::completeAt("place_order X ", {}).candidates, (Words{"buy", "sell"}));
}

// Laid out as readline lists them: down each column, then across.
TEST(Completion, ListsInColumnsThatFitTheWidth) {
  const Words commands = client::cli::completeAt("", {}).candidates;
  struct Case {
    Words candidates;
    int width;
    std::string list;
  };
  // A column is the longest word plus two blanks, and the last cell of the line stays free. The
  // longest commands have 13 letters, so columns take 15: width 80 holds five, and fourteen words
  // need three rows. For buy and sell a column takes 6, so two need 12 cells and fit width 13 but
  // not 12.
  const Case cases[] = {
      {commands, 80,
       "auth           get_orderbook  help           place_order    subscribe\n"
       "cancel_order   get_orders     info           protocol       switch\n"
       "exit           get_positions  ping           quit\n"},
      // Eight columns of 15 would fill the last cell: seven.
      {commands, 120,
       "auth           exit           get_orders     help           ping           protocol       subscribe\n"
       "cancel_order   get_orderbook  get_positions  info           place_order    quit           switch\n"},
      {{"limit", "market", "stop", "stop_limit"}, 120, "limit       market      stop        stop_limit\n"},
      {{"limit", "market", "stop", "stop_limit"}, 30, "limit       stop\nmarket      stop_limit\n"},
      // Wider than the terminal: one a line.
      {{"BTC-USD", "ETH-USD"}, 5, "BTC-USD\nETH-USD\n"},
      {{"buy", "sell"}, 13, "buy   sell\n"},
      {{"buy", "sell"}, 12, "buy\nsell\n"},
      {{}, 80, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(client::cli::inColumns(c.candidates, c.width), c.list);
  }
}

}  // namespace
