/*
 * Holds the generated protobuf schema to a fixed contract: names, order and numbers of enums,
 * messages, fields and service methods, the bytes messages serialize to, and the gzip-compressed
 * file descriptor. The structural tests walk the FileDescriptor reached through doded::Order; the
 * wire tests serialize and parse, with wireFieldNumbers listing which fields were really written.
 * The last test has several threads ask for the compressed descriptor at once, then unpacks it
 * with gunzip and compares it with the serialized one. A change to the schema must be matched in
 * the lists and counts here.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proto/descriptor_bytes.h"
#include "proto/doded.grpc.pb.h"
#include "proto/doded.pb.h"

namespace {

// The field numbers present on the wire, read through a message that
// knows no fields so that everything lands among its unknown fields.
std::vector<int> wireFieldNumbers(const std::string& bytes) {
  doded::GetNodeInfoRequest blank;
  EXPECT_TRUE(blank.ParseFromString(bytes));
  std::vector<int> numbers;
  const auto& unknown = blank.GetReflection()->GetUnknownFields(blank);
  // Unknown fields stay in wire order, and an element of a repeated message field adds its own
  // entry, so the list shows order and repeats too.
  for (int i = 0; i < unknown.field_count(); ++i) numbers.push_back(unknown.field(i).number());
  return numbers;
}

TEST(Schema, TypesInDeclarationOrderWithTheirIndexPaths) {
  const auto* file = doded::Order::descriptor()->file();
  EXPECT_EQ(file->name(), "proto/doded.proto");
  EXPECT_EQ(file->package(), "doded");
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);

  const std::vector<std::string> enums = {"OrderType", "OrderSide", "OrderStatus", "TimeInForce"};
  // Stops here on a mismatch, since the loop indexes the expected list by the descriptor's own
  // count.
  ASSERT_EQ(file->enum_type_count(), static_cast<int>(enums.size()));
  for (int i = 0; i < file->enum_type_count(); ++i) {
    EXPECT_EQ(file->enum_type(i)->name(), enums[static_cast<size_t>(i)]);
    // For a top-level type the path is just its position in the file: OrderStatus is third of the
    // enums, so its path is {2}. Inserting or moving a declaration shifts the paths after it.
    EXPECT_EQ(doded::indexPath(file->enum_type(i)), std::vector<int>{i});
  }
  EXPECT_EQ(doded::indexPath(doded::OrderStatus_descriptor()), std::vector<int>{2});

  const std::vector<std::string> messages = {"Order",
                                             "PlaceOrderRequest",
                                             "PlaceOrderResponse",
                                             "CancelOrderRequest",
                                             "CancelOrderResponse",
                                             "GetOrderRequest",
                                             "GetOrdersRequest",
                                             "GetOrdersResponse",
                                             "OrderBook",
                                             "PriceLevel",
                                             "OrderBookUpdate",
                                             "GetOrderBookRequest",
                                             "StreamOrderBookRequest",
                                             "Trade",
                                             "GetTradesRequest",
                                             "GetTradesResponse",
                                             "StreamTradesRequest",
                                             "Balance",
                                             "GetBalanceRequest",
                                             "Position",
                                             "GetPositionsRequest",
                                             "GetPositionsResponse",
                                             "NodeInfo",
                                             "GetNodeInfoRequest",
                                             "Peer",
                                             "GetPeersRequest",
                                             "GetPeersResponse",
                                             "PingRequest",
                                             "PingResponse"};
  ASSERT_EQ(file->message_type_count(), static_cast<int>(messages.size()));
  for (int i = 0; i < file->message_type_count(); ++i) {
    const auto* message = file->message_type(i);
    EXPECT_EQ(message->name(), messages[static_cast<size_t>(i)]);
    EXPECT_EQ(doded::indexPath(message), std::vector<int>{i});
    EXPECT_EQ(message->nested_type_count(), 0);
    // Proto3 fields marked optional would show up here as synthetic oneofs, so a zero count rules
    // them out as well.
    EXPECT_EQ(message->oneof_decl_count(), 0);
    for (int f = 0; f < message->field_count(); ++f) {
      // Declaration order is number order, 1..n, and no field has presence.
      EXPECT_EQ(message->field(f)->number(), f + 1) << message->name();
      if (!message->field(f)->is_repeated()) {
        EXPECT_FALSE(message->field(f)->has_presence());
      }
    }
  }
  EXPECT_EQ(doded::indexPath(doded::NodeInfo::descriptor()), std::vector<int>{22});
  EXPECT_EQ(doded::indexPath(doded::PingResponse::descriptor()), std::vector<int>{28});
}

TEST(Schema, ServiceMethodsInOrder) {
  const auto* file = doded::Order::descriptor()->file();
  ASSERT_EQ(file->service_count(), 1);
  const auto* service = file->service(0);
  EXPECT_EQ(service->full_name(), "doded.DODEDService");
  struct Method {
    const char* name;
    const char* input;
    const char* output;
    bool serverStreaming;
  };
  // Order matters as well as content, since entry i is compared with the descriptor's method i.
  // The two streaming calls stream from the server only.
  const std::vector<Method> methods = {
      {"PlaceOrder", "PlaceOrderRequest", "PlaceOrderResponse", false},
      {"CancelOrder", "CancelOrderRequest", "CancelOrderResponse", false},
      {"GetOrder", "GetOrderRequest", "Order", false},
      {"GetOrders", "GetOrdersRequest", "GetOrdersResponse", false},
      {"GetOrderBook", "GetOrderBookRequest", "OrderBook", false},
      {"StreamOrderBook", "StreamOrderBookRequest", "OrderBookUpdate", true},
      {"GetTrades", "GetTradesRequest", "GetTradesResponse", false},
      {"StreamTrades", "StreamTradesRequest", "Trade", true},
      {"GetBalance", "GetBalanceRequest", "Balance", false},
      {"GetPositions", "GetPositionsRequest", "GetPositionsResponse", false},
      {"GetNodeInfo", "GetNodeInfoRequest", "NodeInfo", false},
      {"GetPeers", "GetPeersRequest", "GetPeersResponse", false},
      {"Ping", "PingRequest", "PingResponse", false},
  };
  ASSERT_EQ(service->method_count(), static_cast<int>(methods.size()));
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* method = service->method(i);
    const Method& want = methods[static_cast<size_t>(i)];
    EXPECT_EQ(method->name(), want.name);
    EXPECT_EQ(method->input_type()->name(), want.input);
    EXPECT_EQ(method->output_type()->name(), want.output);
    EXPECT_EQ(method->server_streaming(), want.serverStreaming);
    EXPECT_FALSE(method->client_streaming());
  }
}

TEST(Schema, ImplicitPresenceOnTheWire) {
  doded::PlaceOrderRequest request;
  request.set_symbol("BTC-USD");
  request.set_price(50000);
  request.set_size(0.1);
  const std::string bytes = request.SerializeAsString();
  // Only symbol (1), price (4) and size (5) reach the wire; the enums were left at zero and are
  // skipped, so the reader below fills in LIMIT, BUY and GTC by itself.
  EXPECT_EQ(wireFieldNumbers(bytes), (std::vector<int>{1, 4, 5}));
  doded::PlaceOrderRequest decoded;
  ASSERT_TRUE(decoded.ParseFromString(bytes));
  EXPECT_EQ(decoded.type(), doded::LIMIT);
  EXPECT_EQ(decoded.side(), doded::BUY);
  EXPECT_EQ(decoded.time_in_force(), doded::GTC);
  EXPECT_EQ(decoded.symbol(), "BTC-USD");

  doded::PlaceOrderResponse response;
  // Setting a field to its zero value is the same as not setting it: id 0 and OPEN, which is zero,
  // leave no bytes, and a receiver can't tell the two cases apart.
  response.set_order_id(0);
  response.set_status(doded::OPEN);
  EXPECT_EQ(response.SerializeAsString(), "");
  EXPECT_EQ(doded::GetNodeInfoRequest().SerializeAsString(), "");
  EXPECT_EQ(doded::GetPeersRequest().SerializeAsString(), "");

  doded::OrderBookUpdate update;
  update.set_symbol("ETH-USD");
  update.add_ask_updates()->set_price(1);
  // The ask list is field 3; the empty bid list writes nothing, and a reader gets it back as a
  // list of size zero.
  EXPECT_EQ(wireFieldNumbers(update.SerializeAsString()), (std::vector<int>{1, 3}));
  doded::OrderBookUpdate updateBack;
  ASSERT_TRUE(updateBack.ParseFromString(update.SerializeAsString()));
  EXPECT_EQ(updateBack.bid_updates_size(), 0);

  doded::Trade trade;
  trade.set_trade_id(5);
  trade.set_side(doded::BUY);
  EXPECT_EQ(wireFieldNumbers(trade.SerializeAsString()), std::vector<int>{1});
}

TEST(Schema, UnlistedEnumerationNumbersSurvive) {
  // Tag 0x18 is 3 * 8 + 0: field 3 as a varint. Proto3 enums are open, so 9 is kept in the field
  // itself and written back unchanged.
  const std::string bytes("\x18\x09", 2);  // Order.type = 9
  doded::Order order;
  ASSERT_TRUE(order.ParseFromString(bytes));
  EXPECT_EQ(static_cast<int>(order.type()), 9);
  EXPECT_EQ(order.SerializeAsString(), bytes);

  const std::string negative = [] {
    doded::PlaceOrderResponse r;
    // A negative enum is written as a sign-extended 64-bit varint of ten bytes; parsing must cut
    // it back to -1.
    r.set_status(static_cast<doded::OrderStatus>(-1));
    return r.SerializeAsString();
  }();
  doded::PlaceOrderResponse back;
  ASSERT_TRUE(back.ParseFromString(negative));
  EXPECT_EQ(static_cast<int>(back.status()), -1);
}

TEST(Schema, UnknownFieldsAreKept) {
  doded::PingResponse newer;
  newer.set_message("pong");
  std::string bytes = newer.SerializeAsString();
  bytes += std::string("\xb8\x06\x07", 3);  // field 103, varint 7
  doded::PingResponse decoded;
  ASSERT_TRUE(decoded.ParseFromString(bytes));
  // Holds byte for byte because unknown fields are written after the known ones, which is where
  // the extra bytes were appended.
  EXPECT_EQ(decoded.SerializeAsString(), bytes);
  decoded.Clear();
  EXPECT_EQ(decoded.SerializeAsString(), "");
}

TEST(Schema, ZeroValuesOfAbsentMessagesAndReset) {
  // The shared default instance is what a getter returns for an unset message field, so its values
  // are what callers read when a message is absent.
  const doded::Order& absent = doded::Order::default_instance();
  EXPECT_EQ(absent.order_id(), 0u);
  EXPECT_EQ(absent.symbol(), "");
  EXPECT_EQ(absent.price(), 0.0);
  EXPECT_FALSE(absent.post_only());
  EXPECT_EQ(absent.type(), doded::LIMIT);
  EXPECT_EQ(absent.side(), doded::BUY);
  EXPECT_EQ(absent.status(), doded::OPEN);
  EXPECT_EQ(absent.time_in_force(), doded::GTC);

  doded::GetOrdersResponse list;
  list.add_orders()->set_symbol("A");
  list.add_orders()->set_symbol("B");
  list.Clear();
  EXPECT_EQ(list.orders_size(), 0);

  EXPECT_EQ(doded::OrderType_Name(doded::STOP_LIMIT), "STOP_LIMIT");
  // Starts as zero, which is BUY, so SELL below can come only from the parse.
  doded::OrderSide side{};
  EXPECT_TRUE(doded::OrderSide_Parse("SELL", &side));
  EXPECT_EQ(side, doded::SELL);
}

std::string gunzip(const std::string& bytes) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead of
  // its own format.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);  // gzip wrapper only
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  // All input is supplied up front and each round hands inflate an empty buffer again.
  // Z_STREAM_END ends the loop on success; input cut short ends it with Z_BUF_ERROR, so it can't
  // spin, and the check after the loop fails.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buf);
    stream.avail_out = sizeof buf;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buf, sizeof buf - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

TEST(Schema, CompressedDescriptorIsMadeOnceUnderConcurrentFirstRequests) {
  // No other test in this binary asks for it, so these are the first requests.
  constexpr int kThreads = 8;
  // Sized before the threads start, so the elements don't move, and each thread writes only its
  // own slot; that needs no lock. The joins make the results visible to the reads below.
  std::vector<const std::string*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[static_cast<size_t>(i)] = &doded::compressedDescriptor(); });
  }
  for (auto& t : threads) t.join();
  // Equal addresses, not just equal content, show that the threads got one shared string.
  for (const auto* bytes : seen) EXPECT_EQ(bytes, seen[0]);
  const std::string& gz = *seen[0];
  // A gzip member has a 10-byte header and an 8-byte trailer, so it can't be shorter than 18
  // bytes; the check also covers the two reads of the magic bytes 1f 8b.
  ASSERT_GE(gz.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  const std::string plain = gunzip(gz);
  EXPECT_EQ(plain, doded::serializedDescriptor());
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(plain));
  EXPECT_EQ(file.name(), "proto/doded.proto");
  EXPECT_EQ(file.message_type_size(), 29);
  EXPECT_EQ(file.enum_type_size(), 4);
  EXPECT_EQ(file.service_size(), 1);
}

}  // namespace
