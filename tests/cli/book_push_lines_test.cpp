// Which WebSocket envelopes the shell shows as order-book lines on a
// terminal, and how.
#include "client/cli/book_push_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/envelope.h"

namespace {

// A line is expected when data holds a string symbol and both bids and asks as arrays, and the
// envelope carries no request_id. The rows keep the type out of that choice: "book" is shown just
// as "orderbook" is.
TEST(BookPushLine, BookPushesAndNothingElse) {
  struct Case {
    std::string envelope;
    // nullopt means the envelope yields no line at all. A shown line ends in its own line feed,
    // and its counts are the lengths of the arrays: three bids and one ask give bids=3 asks=1.
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {R"({"type":"orderbook","data":{"symbol":"BTC-USD","bids":[],"asks":[],"timestamp":1}})",
       "OrderBook [BTC-USD]: bids=0 asks=0\n"},
      {R"({"type":"orderbook_update","data":{"symbol":"ETH-USD","bids":[{"price":1,"size":2},{"price":0.5,"size":1},)"
       R"({"price":0.25,"size":1}],"asks":[{"price":3,"size":1}]}})",
       "OrderBook [ETH-USD]: bids=3 asks=1\n"},
      // The push's own symbol, whatever was subscribed; the type is the node's.
      {R"({"type":"book","data":{"symbol":"","bids":[1],"asks":[]}})", "OrderBook []: bids=1 asks=0\n"},
      // Control bytes of the node's symbol are shown, not obeyed.
      {R"({"type":"orderbook","data":{"symbol":"X\u001b[2J\u007fY\n","bids":[],"asks":[]}})",
       "OrderBook [X\\x1b[2J\\x7fY\\x0a]: bids=0 asks=0\n"},
      {R"({"type":"orderbook","data":{"symbol":"BTC-USD","bids":[],"asks":[]},"request_id":"req-3"})", std::nullopt},
      {R"({"type":"orderbook","data":{"symbol":"BTC-USD","bids":[]}})", std::nullopt},
      {R"({"type":"orderbook","data":{"symbol":"BTC-USD","bids":[],"asks":{}}})", std::nullopt},
      {R"({"type":"orderbook","data":{"symbol":7,"bids":[],"asks":[]}})", std::nullopt},
      {R"({"type":"orderbook","data":{"bids":[],"asks":[]}})", std::nullopt},
      {R"({"type":"trade","data":{"symbol":"BTC-USD","price":50000,"size":0.1}})", std::nullopt},
      {R"({"type":"subscribed"})", std::nullopt},
      {R"({"type":"connected"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope);
    // Rows expecting nullopt must decode too, so that the refusal comes from bookPushLine and not
    // from broken JSON. ASSERT_TRUE leaves the test otherwise, before the result is dereferenced.
    auto envelope = json::decodeEnvelope(c.envelope);
    ASSERT_TRUE(envelope) << envelope.error().message;
    EXPECT_EQ(client::cli::bookPushLine(*envelope), c.line);
  }
}

}  // namespace
