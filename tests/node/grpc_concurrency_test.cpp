#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "node/engine/shared_engine.h"
#include "node/grpc/server.h"
#include "proto/doded.grpc.pb.h"

namespace {

using Stub = doded::DODEDService::Stub;

constexpr int kClients = 16;
constexpr int kRounds = 20;  // even: every other bid is cancelled

// Client c's bid of round r: a price of its own, so each bid makes a level
// of its own and no bid crosses another.
double bidPrice(int client, int round) {
  return 1000 + client * 100 + round;
}
int clientOf(double price) {
  return (static_cast<int>(price) - 1000) / 100;
}

std::chrono::system_clock::time_point soon() {
  return std::chrono::system_clock::now() + std::chrono::seconds(30);
}

// Many channels dial at once: one whose first connect fails must try again
// within the deadline, not fail every call of its back-off.
void bounded(grpc::ClientContext& context) {
  context.set_deadline(soon());
  context.set_wait_for_ready(true);
}

// Who placed an order, as its answer said.
struct Placed {
  int client;
  doded::OrderSide side;
};

// A client on a connection of its own: on BTC-USD it rests one bid per
// round at its own price and cancels every other one, checking each answer
// against its request; on ETH-USD it sells and buys one at 100, which
// trade with someone's (maybe its own) order at once or later.
class Client {
 public:
  Client(int index, uint16_t port) : index_(index), user_("c" + std::to_string(index)) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("vo.test.channel", index);
    stub_ = doded::DODEDService::NewStub(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
  }

  void run() {
    uint64_t previous = 0;
    for (int round = 0; round < kRounds; ++round) {
      const uint64_t bid = place("BTC-USD", doded::BUY, bidPrice(index_, round));
      checkOrder(bid, bidPrice(index_, round));
      if (round % 2 == 1) cancel(previous);
      previous = bid;
      place("ETH-USD", doded::SELL, 100);
      place("ETH-USD", doded::BUY, 100);
      ping(index_ * 1000 + round);
    }
    doded::GetOrdersRequest request;
    request.set_user_id(user_);
    request.set_symbol("BTC-USD");
    doded::GetOrdersResponse orders;
    grpc::ClientContext context;
    bounded(context);
    ASSERT_TRUE(stub_->GetOrders(&context, request, &orders).ok());
    EXPECT_EQ(orders.orders_size(), kRounds / 2) << user_;
    for (const doded::Order& order : orders.orders()) EXPECT_EQ(order.user_id(), user_);
  }

  const std::map<uint64_t, doded::OrderSide>& placed() const { return placed_; }

 private:
  uint64_t place(const std::string& symbol, doded::OrderSide side, double price) {
    doded::PlaceOrderRequest request;
    request.set_symbol(symbol);
    request.set_user_id(user_);
    request.set_side(side);
    request.set_type(doded::LIMIT);
    request.set_price(price);
    request.set_size(1);
    doded::PlaceOrderResponse response;
    grpc::ClientContext context;
    bounded(context);
    grpc::Status status = stub_->PlaceOrder(&context, request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_NE(response.order_id(), 0u) << response.message();
    if (symbol == "BTC-USD") {
      EXPECT_EQ(response.status(), doded::OPEN) << response.message();
    }
    placed_[response.order_id()] = side;
    return response.order_id();
  }

  // The order the answer named is the one this client placed.
  void checkOrder(uint64_t id, double price) {
    doded::GetOrderRequest request;
    request.set_order_id(id);
    doded::Order order;
    grpc::ClientContext context;
    bounded(context);
    ASSERT_TRUE(stub_->GetOrder(&context, request, &order).ok());
    EXPECT_EQ(order.user_id(), user_);
    EXPECT_EQ(order.price(), price);
    EXPECT_EQ(order.side(), doded::BUY);
  }

  void cancel(uint64_t id) {
    doded::CancelOrderRequest request;
    request.set_order_id(id);
    request.set_user_id(user_);
    doded::CancelOrderResponse response;
    grpc::ClientContext context;
    bounded(context);
    ASSERT_TRUE(stub_->CancelOrder(&context, request, &response).ok());
    EXPECT_TRUE(response.success());
    EXPECT_EQ(response.message(), "order " + std::to_string(id) + " cancelled");
  }

  void ping(int64_t stamp) {
    doded::PingRequest request;
    request.set_timestamp(stamp);
    doded::PingResponse response;
    grpc::ClientContext context;
    bounded(context);
    ASSERT_TRUE(stub_->Ping(&context, request, &response).ok());
    EXPECT_EQ(response.timestamp(), stamp);
  }

  const int index_;
  const std::string user_;
  std::unique_ptr<Stub> stub_;
  std::map<uint64_t, doded::OrderSide> placed_;
};

// Many clients at once, each on its own connection, while one stream
// follows the book of BTC-USD and one the trades of ETH-USD: every answer
// is the one for its own request, the book stream shows each client's
// changes in the order the client made them, none lost or doubled, and
// the trade stream every trade in the order of its id.
TEST(GrpcConcurrency, ConcurrentCallsAnswerRightWhileStreamsFollowEveryChange) {
  node::engine::SharedEngine engine({"BTC-USD", "ETH-USD"});
  node::rpc::GrpcServer server(engine, {});
  ASSERT_TRUE(server.start("127.0.0.1", 0));
  auto stub = doded::DODEDService::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(server.port()), grpc::InsecureChannelCredentials()));

  grpc::ClientContext bookContext;
  bounded(bookContext);
  doded::StreamOrderBookRequest bookRequest;
  bookRequest.set_symbol("BTC-USD");
  auto book = stub->StreamOrderBook(&bookContext, bookRequest);
  doded::OrderBookUpdate update;
  ASSERT_TRUE(book->Read(&update));  // the empty snapshot
  ASSERT_EQ(update.bid_updates_size() + update.ask_updates_size(), 0);
  grpc::ClientContext tradeContext;
  bounded(tradeContext);
  doded::StreamTradesRequest tradeRequest;
  tradeRequest.set_symbol("ETH-USD");
  auto trades = stub->StreamTrades(&tradeContext, tradeRequest);
  trades->WaitForInitialMetadata();

  // Each bid and each cancel changes one level: one update each.
  constexpr int kBookUpdates = kClients * (kRounds + kRounds / 2);
  // Every order on ETH-USD is of size 1 at one price, as many sells as
  // buys: each trade takes one whole order of each side.
  constexpr int kTrades = kClients * kRounds;
  std::vector<std::vector<std::pair<double, double>>> seen(kClients);  // (price, size) per client
  std::thread bookReader([&] {
    doded::OrderBookUpdate next;
    for (int i = 0; i < kBookUpdates && book->Read(&next); ++i) {
      EXPECT_EQ(next.ask_updates_size(), 0);
      for (const doded::PriceLevel& level : next.bid_updates()) {
        const int client = clientOf(level.price());
        if (client >= 0 && client < kClients) seen[client].emplace_back(level.price(), level.size());
      }
    }
  });
  std::vector<doded::Trade> traded;
  std::thread tradeReader([&] {
    doded::Trade next;
    for (int i = 0; i < kTrades && trades->Read(&next); ++i) traded.push_back(next);
  });

  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::make_unique<Client>(c, server.port()));
  std::vector<std::thread> threads;
  for (auto& client : clients) threads.emplace_back([&client] { client->run(); });
  for (auto& thread : threads) thread.join();
  bookReader.join();
  tradeReader.join();

  for (int c = 0; c < kClients; ++c) {
    std::vector<std::pair<double, double>> expected;
    for (int round = 0; round < kRounds; ++round) {
      expected.emplace_back(bidPrice(c, round), 1);
      if (round % 2 == 1) expected.emplace_back(bidPrice(c, round - 1), 0);
    }
    EXPECT_EQ(seen[c], expected) << "client " << c;
  }

  std::map<uint64_t, Placed> owners;
  for (int c = 0; c < kClients; ++c) {
    for (const auto& [id, side] : clients[c]->placed()) owners[id] = {c, side};
  }
  ASSERT_EQ(traded.size(), static_cast<size_t>(kTrades));
  for (size_t i = 0; i < traded.size(); ++i) {
    const doded::Trade& trade = traded[i];
    EXPECT_EQ(trade.trade_id(), i + 1);
    EXPECT_EQ(trade.symbol(), "ETH-USD");
    EXPECT_EQ(trade.size(), 1);
    const Placed buy = owners.at(trade.buy_order_id());
    const Placed sell = owners.at(trade.sell_order_id());
    EXPECT_EQ(buy.side, doded::BUY);
    EXPECT_EQ(sell.side, doded::SELL);
    EXPECT_EQ(trade.buyer_id(), "c" + std::to_string(buy.client));
    EXPECT_EQ(trade.seller_id(), "c" + std::to_string(sell.client));
  }
  bookContext.TryCancel();
  tradeContext.TryCancel();
  book->Finish();
  trades->Finish();
}

}  // namespace
