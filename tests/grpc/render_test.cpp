/*
 * Pins the exact text the gRPC client shows and accepts. Messages are built by hand or parsed from
 * raw bytes, then pass through textForm for the one-line text form, or through renderMessage and
 * the JSON encoder for JSON, and the result is compared with a literal. The two forms differ on
 * enums: text prints the name where there is one, JSON the number. Status codes and the order
 * words a user types are checked the same way, with refusals compared by their full message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/grpc/grpc_client.h"
#include "client/grpc/render.h"
#include "json/json.h"
#include "proto/doded.pb.h"

namespace {

using client::rpc::formatTextDouble;
using client::rpc::renderMessage;
using client::rpc::textForm;

std::string compact(const google::protobuf::Message& message) {
  // An encoding failure comes back as its message in angle brackets. No expected JSON here starts
  // with that sign, so the comparison fails and shows the reason.
  auto encoded = json::encodeCompact(renderMessage(message));
  return encoded ? encoded.value() : "<" + encoded.error().message + ">";
}

TEST(TextForm, Doubles) {
  // Digits are the shortest that identify the double, and the exponent decides the notation:
  // 123456 (exponent 5) stays plain while 1234567.5 (exponent 6) becomes 1.2345675e+06; at the
  // small end 0.0001 is plain and 2.5e-5 is not. Exponents have at least two digits.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {50000, "50000"},
      {0.1, "0.1"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567.5, "1.2345675e+06"},
      {2.5e-5, "2.5e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e100, "1e+100"},
      {-3.25, "-3.25"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTextDouble(c.value), c.text) << c.text;
}

TEST(TextForm, Messages) {
  doded::PlaceOrderRequest market;
  market.set_symbol("BTC-USD");
  market.set_type(doded::MARKET);
  market.set_side(doded::SELL);
  market.set_size(0.5);
  market.set_user_id("default");

  doded::PlaceOrderResponse unlisted;
  unlisted.set_status(static_cast<doded::OrderStatus>(-1));

  doded::GetOrdersResponse nested;
  nested.add_orders()->set_order_id(1);
  nested.mutable_orders(0)->set_post_only(true);
  nested.add_orders()->set_symbol("ETH-USD");

  doded::NodeInfo repeated;
  repeated.add_supported_markets("A");
  repeated.add_supported_markets("B");
  // Set last but printed first: fields come out in the message's own order, not in the order of
  // the setters.
  repeated.set_uptime(-5);

  doded::PingResponse escaped;
  // The quote, newline and backslash get C-style escapes, the control byte becomes three octal
  // digits, and é passes through unchanged.
  escaped.set_message("say \"hi\"\n\\ é\x01");

  const struct {
    const google::protobuf::Message& message;
    const char* text;
  } cases[] = {
      {market, R"(symbol:"BTC-USD" type:MARKET side:SELL size:0.5 user_id:"default")"},
      {doded::PlaceOrderResponse(), ""},
      {unlisted, "status:-1"},
      {nested, R"(orders:{order_id:1 post_only:true} orders:{symbol:"ETH-USD"})"},
      {repeated, R"(uptime:-5 supported_markets:"A" supported_markets:"B")"},
      {escaped, R"(message:"say \"hi\"\n\\ é\001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(textForm(c.message), c.text);
}

TEST(TextForm, UnlistedEnumValuesAndUnknownFieldsByNumber) {
  doded::Order order;
  // type 9, then unknown field 103 (varint 7), then unknown field 100
  // (length-delimited "x").
  ASSERT_TRUE(order.ParseFromString(std::string("\x18\x09\xb8\x06\x07\xa2\x06\x01x", 9)));
  // The tag bytes b8 06 decode to 56 + 6 * 128 = 824, which is 103 * 8 + 0: field 103, varint.
  // Field 100 came later on the wire yet prints first, so unknown fields are sorted by number.
  EXPECT_EQ(textForm(order), R"(type:9 100:"x" 103:7)");
}

TEST(JsonRendering, FollowsTheFieldRules) {
  doded::NodeInfo some;
  some.set_node_id("node-1");
  some.set_version("1.2.0");
  some.set_block_height(1200);

  doded::NodeInfo full;
  full.set_node_id("n");
  full.set_network("testnet");
  // Above 2^53 a double would lose digits, so this value proves the height is carried as an
  // integer; it is also written as a bare number, not as a quoted string.
  full.set_block_height(std::numeric_limits<uint64_t>::max());
  full.set_order_count(3);
  full.set_uptime(-7);
  full.set_syncing(true);
  full.add_supported_markets("BTC-USD");
  full.add_supported_markets("ETH-USD");

  doded::Order buy;
  buy.set_symbol("X");
  buy.set_price(0.5);
  doded::Order sell = buy;
  sell.set_side(doded::SELL);
  sell.set_type(static_cast<doded::OrderType>(9));

  doded::GetOrdersResponse list;
  *list.add_orders() = sell;
  list.add_orders();

  const struct {
    const google::protobuf::Message& message;
    const char* json;
  } cases[] = {
      {doded::NodeInfo(), "{}"},
      {doded::PlaceOrderResponse(), "{}"},
      {some, R"({"node_id":"node-1","version":"1.2.0","block_height":1200})"},
      {full, R"({"node_id":"n","network":"testnet","block_height":18446744073709551615,"order_count":3,"uptime":-7,)"
             R"("syncing":true,"supported_markets":["BTC-USD","ETH-USD"]})"},
      {buy, R"({"symbol":"X","price":0.5})"},
      {sell, R"({"symbol":"X","type":9,"side":1,"price":0.5})"},
      {list, R"({"orders":[{"symbol":"X","type":9,"side":1,"price":0.5},{}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.message), c.json);
  // A record keeps its members in the order given, where a json::Object would sort them by key;
  // the field order expected above depends on this.
  EXPECT_TRUE(renderMessage(doded::NodeInfo()).isRecord());
}

TEST(StatusText, CodeNames) {
  // The position in this list is the numeric gRPC status code, so the order matters: 0 is OK, 16
  // is Unauthenticated, and 17 is the first number without a name.
  const std::vector<std::string> names = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  for (size_t code = 0; code < names.size(); ++code)
    EXPECT_EQ(client::rpc::codeName(static_cast<int>(code)), names[code]);
  EXPECT_EQ(client::rpc::codeName(17), "Code(17)");
  EXPECT_EQ(client::rpc::codeName(-1), "Code(-1)");
  EXPECT_EQ(client::rpc::statusText(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no")),
            "rpc error: code = PermissionDenied desc = no");
  EXPECT_EQ(client::rpc::statusText(grpc::Status(static_cast<grpc::StatusCode>(20), "")),
            "rpc error: code = Code(20) desc = ");
}

TEST(ParseWords, OrderTypeAndSide) {
  // Full Unicode lower-casing: the Kelvin sign U+212A becomes k. A word
  // that is not listed is refused, so a typo never trades.
  const char* const typeHint = " (use limit, market, stop or stop_limit)";
  // An empty optional means the word must be refused. Leading spaces are not trimmed, and a hyphen
  // does not stand for the underscore.
  const struct {
    const char* word;
    std::optional<doded::OrderType> type;
  } types[] = {{"MARKET", doded::MARKET},
               {"Market", doded::MARKET},
               {"Stop", doded::STOP},
               {"STOP_LIMIT", doded::STOP_LIMIT},
               {"limit", doded::LIMIT},
               {"LiMiT", doded::LIMIT},
               {"MAR\u212AET", doded::MARKET},
               {"stop-limit", {}},
               {"stoplimit", {}},
               {"iceberg", {}},
               {"peg", {}},
               {"", {}},
               {" market", {}}};
  for (const auto& c : types) {
    const auto type = client::rpc::parseOrderType(c.word);
    if (c.type) {
      ASSERT_TRUE(type) << c.word;
      EXPECT_EQ(*type, *c.type) << c.word;
    } else {
      ASSERT_FALSE(type) << c.word;
      EXPECT_EQ(type.error().message, std::string("invalid order type \"") + c.word + "\"" + typeHint);
    }
  }

  // Only whole words count: sel is one letter short and selll one too long, and both are refused.
  const struct {
    const char* word;
    std::optional<doded::OrderSide> side;
  } sides[] = {{"SELL", doded::SELL}, {"Sell", doded::SELL},
               {"buy", doded::BUY},   {"BUY", doded::BUY},
               {"short", {}},         {"", {}},
               {"selll", {}},         {"sel", {}}};
  for (const auto& c : sides) {
    const auto side = client::rpc::parseOrderSide(c.word);
    if (c.side) {
      ASSERT_TRUE(side) << c.word;
      EXPECT_EQ(*side, *c.side) << c.word;
    } else {
      ASSERT_FALSE(side) << c.word;
      EXPECT_EQ(side.error().message, std::string("invalid side \"") + c.word + "\" (use buy or sell)");
    }
  }
  // Quotes and control bytes are escaped in the message.
  EXPECT_EQ(client::rpc::parseOrderSide("a\"b\\c\n").error().message, R"(invalid side "a\"b\\c\n" (use buy or sell))");
}

}  // namespace
