/*
 * Checks how the client's order records become JSON: the order of their keys, null against an
 * empty array for lists, and an order id at the top of its range. The tests build values with
 * toJson and inspect them; the indented test takes the generic encoder's output as the reference
 * for indentedJson.
 */
#include "client/core/records.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace {

// The record is walked as a sequence of pairs, so the keys come out in stored order. The pointer
// is not checked: v must hold a record.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : *v.asRecord()) out.push_back(k);
  return out;
}

TEST(Records, KeysInDeclarationOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(client::core::toJson(client::core::Order{})), (V{"symbol", "side", "type", "price", "size"}));
  EXPECT_EQ(keys(client::core::toJson(client::core::Position{})),
            (V{"symbol", "size", "entry_price", "mark_price", "pnl"}));
  EXPECT_EQ(keys(client::core::toJson(client::core::OrderResponse{})), (V{"order_id", "status", "message"}));
  client::core::OrderResponse withError;
  // A non-empty error adds the fourth key; the default response above goes without it.
  withError.error = "x";
  EXPECT_EQ(keys(client::core::toJson(withError)), (V{"order_id", "status", "message", "error"}));
}

// The answer written straight out is the encoder's indented form of the
// record, whatever its texts hold.
TEST(Records, OrderResponseIndentedAsTheEncoderWritesIt) {
  const client::core::OrderResponse cases[] = {
      {1, "submitted", "Order placed successfully", ""},
      {0, "", "", ""},
      {18446744073709551615u, "REJECTED", "price out of band", "insufficient margin"},
      {42, "q\"uote\\ <a>&b", "tab\tline\nbell\x07 del\x7f", "\xff\xc3( not UTF-8"},
      {7, "\u2028\u2029", "ünïcødé 注文 😀", "\xe2\x80"},
  };
  for (const auto& response : cases) {
    const auto encoded = json::encodeIndented(client::core::toJson(response));
    // Ends the test on an encoding failure, since the next line dereferences the result.
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(client::core::indentedJson(response), *encoded) << *encoded;
  }
}

TEST(Records, AbsentListIsNullEmptyListIsArray) {
  EXPECT_TRUE(client::core::toJson(client::core::List<client::core::Order>()).isNull());
  EXPECT_TRUE(client::core::toJson(client::core::List<client::core::Position>(std::vector<client::core::Position>{}))
                  .isArray());
}

TEST(Records, OrderIdIsUnsignedInteger) {
  client::core::OrderResponse r;
  // This is 2^64-1, which neither a signed 64-bit integer nor a double can hold exactly, so a
  // detour through either would show.
  r.orderId = 18446744073709551615ULL;
  const json::Value v = client::core::toJson(r);
  EXPECT_EQ(v.asRecord()->at(0).second, json::Value(uint64_t{18446744073709551615ULL}));
}

}  // namespace
