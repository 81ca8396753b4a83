/*
 * Drives the node's gRPC service over loopback connections: each test starts an engine with a
 * server in front of it, calls methods through generated stubs and checks answers, status codes
 * and stream messages. Orders go in through the stub, or straight into the engine through its
 * call() where tens of thousands are needed. Some tests set small NodeLimits to reach the budget
 * for unread answers, the stream queue or the cap on calls per connection; others put a WebSocket
 * server on the same engine and compare the two transports. Room in the budget may come back a
 * little after a call ends, so those checks retry for a bounded time.
 */
#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <optional>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/mutex.h"
#include "node/engine/shared_engine.h"
#include "node/grpc/server.h"
#include "node/ws/server.h"
#include "proto/doded.grpc.pb.h"
#include "tests/support/ws_client.h"

namespace {

using Stub = doded::DODEDService::Stub;

// One unary call on a context of its own.
template <typename Request, typename Response>
grpc::Status call(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                  const std::type_identity_t<Request>& request, Response* response) {
  // A ClientContext serves a single call, so a new one is made here. Request is deduced from the
  // method alone: type_identity_t keeps the argument out of the deduction.
  grpc::ClientContext context;
  return (stub.*method)(&context, request, response);
}

// Holds one engine, one server on it and one client connection. Tests call startNode() themselves
// because their limits and options differ, and it has to come before place() or separateChannel(),
// which use the stub and the server's port.
class GrpcServiceTest : public ::testing::Test {
 protected:
  void startNode(node::rpc::ServiceOptions options = {}, const node::NodeLimits& limits = {},
                 node::engine::EngineOptions engineOptions = {}) {
    // Only these two markets exist; tests use other symbols, such as NOPE, as unknown ones.
    engine_ =
        std::make_unique<node::engine::SharedEngine>(std::vector<std::string>{"BTC-USD", "ETH-USD"}, engineOptions);
    // The server works on the engine by reference, so the engine is made first and has to outlive
    // it.
    server_ = std::make_unique<node::rpc::GrpcServer>(*engine_, options, limits);
    // Port 0 lets the system pick a free port, which port() tells after the start; tests can thus
    // run side by side.
    auto bound = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(bound) << bound.error().message;
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->port()), grpc::InsecureChannelCredentials());
    stub_ = doded::DODEDService::NewStub(channel_);
  }

  // A channel of its own connection (channels with the same arguments
  // may share one).
  std::shared_ptr<grpc::Channel> separateChannel(grpc::ChannelArguments args = {}) {
    // Channels with equal arguments may share a connection through gRPC's global pool. The local
    // pool keeps this one out of it, and the counter gives each channel a different argument
    // value. The name "vo.test.channel" serves only to make the arguments differ.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("vo.test.channel", ++channels_);
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server_->port()), grpc::InsecureChannelCredentials(),
                                     args);
  }

  // The reverse of startNode(): the client side goes first, then the server, and last the engine
  // that the server refers to.
  void TearDown() override {
    stub_.reset();
    channel_.reset();
    server_.reset();
    engine_.reset();
  }

  // Places an order on BTC-USD and returns the node's answer. The check on the status concerns the
  // call alone: an order the engine rejects still comes back with an OK status and REJECTED in the
  // response, which is left to the caller to check.
  doded::PlaceOrderResponse place(const std::string& user, doded::OrderSide side, double price, double size,
                                  doded::OrderType type = doded::LIMIT, doded::TimeInForce tif = doded::GTC) {
    doded::PlaceOrderRequest request;
    request.set_symbol("BTC-USD");
    request.set_user_id(user);
    request.set_side(side);
    request.set_type(type);
    request.set_price(price);
    request.set_size(size);
    request.set_time_in_force(tif);
    doded::PlaceOrderResponse response;
    grpc::ClientContext context;
    grpc::Status status = stub_->PlaceOrder(&context, request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  std::unique_ptr<node::engine::SharedEngine> engine_;
  std::unique_ptr<node::rpc::GrpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<Stub> stub_;
  // Counts the channels made by separateChannel(), so that no two of them get the same argument
  // value.
  int channels_ = 0;
};

TEST_F(GrpcServiceTest, PlaceOrderReportsTheEngineStatus) {
  startNode();
  // The four orders build on each other. The ask of 1 at 100 rests; the buy of 0.4 leaves 0.6 of
  // it; the buy of 1 takes that 0.6 and has 0.4 unfilled; the IOC sell of 5 finds far less than 5
  // to trade with, and as IOC may not rest, it ends as CANCELLED.
  EXPECT_EQ(place("maker", doded::SELL, 100, 1).status(), doded::OPEN);
  EXPECT_EQ(place("taker", doded::BUY, 100, 0.4).status(), doded::FILLED);
  EXPECT_EQ(place("taker", doded::BUY, 100, 1).status(), doded::PARTIAL);  // 0.6 left to take
  EXPECT_EQ(place("taker", doded::SELL, 90, 5, doded::LIMIT, doded::IOC).status(), doded::CANCELLED);
  struct Rejected {
    doded::OrderType type;
    double size;
    std::string message;
  };
  // The price is a valid 100 in all three, so the type or the size of 0 is the cause of the
  // rejection.
  for (const Rejected& r : {Rejected{doded::PEG, 1, "order type PEG is not supported"},
                            Rejected{doded::ICEBERG, 1, "order type ICEBERG is not supported"},
                            Rejected{doded::LIMIT, 0, "size must be greater than 0"}}) {
    auto response = place("taker", doded::BUY, 100, r.size, r.type);
    EXPECT_EQ(response.status(), doded::REJECTED) << doded::OrderType_Name(r.type);
    EXPECT_EQ(response.message(), r.message) << doded::OrderType_Name(r.type);
  }
}

TEST_F(GrpcServiceTest, OrdersCanBeReadFilteredAndCancelled) {
  startNode();
  uint64_t mine = place("default", doded::BUY, 90, 1).order_id();
  place("default", doded::BUY, 91, 1);
  uint64_t theirs = place("other", doded::BUY, 92, 1).order_id();

  doded::GetOrdersRequest byUser;
  byUser.set_user_id("default");
  doded::GetOrdersResponse orders;
  ASSERT_TRUE(call(*stub_, &Stub::GetOrders, byUser, &orders).ok());
  ASSERT_EQ(orders.orders_size(), 2);
  // The list follows the order of placing, not the price: the bid at 90 comes before the better
  // one at 91.
  EXPECT_EQ(orders.orders(0).order_id(), mine);
  EXPECT_EQ(orders.orders(0).user_id(), "default");
  byUser.set_limit(1);
  ASSERT_TRUE(call(*stub_, &Stub::GetOrders, byUser, &orders).ok());
  EXPECT_EQ(orders.orders_size(), 1);

  doded::CancelOrderRequest cancel;
  doded::CancelOrderResponse cancelled;
  struct Case {
    uint64_t id;
    bool success;
    std::string message;
  };
  // The order of the cases matters: the third cancels the order that the fourth then finds already
  // cancelled. A cancel that fails is still a call with status OK; success and message tell the
  // outcome.
  for (const Case& c :
       {Case{theirs, false, "order " + std::to_string(theirs) + " belongs to another user"},
        Case{999999, false, "order 999999 not found"}, Case{mine, true, "order " + std::to_string(mine) + " cancelled"},
        Case{mine, false, "order " + std::to_string(mine) + " is already cancelled"}}) {
    cancel.set_order_id(c.id);
    cancel.set_user_id("default");
    grpc::ClientContext context;
    ASSERT_TRUE(stub_->CancelOrder(&context, cancel, &cancelled).ok());
    EXPECT_EQ(cancelled.success(), c.success) << c.id;
    EXPECT_EQ(cancelled.message(), c.message) << c.id;
  }

  doded::GetOrderRequest one;
  doded::Order order;
  one.set_order_id(mine);
  // A cancelled order can still be read by its id.
  ASSERT_TRUE(call(*stub_, &Stub::GetOrder, one, &order).ok());
  EXPECT_EQ(order.status(), doded::CANCELLED);
  one.set_order_id(424242);
  grpc::ClientContext context;
  // Here an unknown id is an error status, unlike in CancelOrder, which reports it in its answer.
  EXPECT_EQ(stub_->GetOrder(&context, one, &order).error_code(), grpc::StatusCode::NOT_FOUND);
}

// A request without a user acts for the default user, as one naming it
// does: either may cancel what the other placed; nobody else may. An
// unknown market is refused as such whoever places.
TEST_F(GrpcServiceTest, TheDefaultUserNamedOrNotIsOneUser) {
  startNode();
  struct Case {
    std::string placer;
    std::string canceller;
  };
  for (const Case& c : {Case{"", "default"}, Case{"default", ""}, Case{"", ""}, Case{"default", "default"}}) {
    const uint64_t id = place(c.placer, doded::BUY, 90, 1).order_id();
    ASSERT_NE(id, 0u);
    doded::CancelOrderRequest cancel;
    cancel.set_order_id(id);
    // The stranger tries first, while the order is still open. After the rightful cancel a refusal
    // would no longer show whose order it is.
    for (const std::string& user : {std::string("other"), c.canceller}) {
      cancel.set_user_id(user);
      doded::CancelOrderResponse cancelled;
      grpc::ClientContext context;
      ASSERT_TRUE(stub_->CancelOrder(&context, cancel, &cancelled).ok());
      const bool mine = user == c.canceller;
      EXPECT_EQ(cancelled.success(), mine) << c.placer << " / " << user;
      EXPECT_EQ(cancelled.message(),
                "order " + std::to_string(id) + (mine ? " cancelled" : " belongs to another user"));
    }
  }
  // Only the start of the message is compared, so the rest of its wording is free.
  for (const char* user : {"", "default", "other"}) {
    doded::PlaceOrderRequest request;
    request.set_symbol("DOGE-USD");
    request.set_user_id(user);
    request.set_price(1);
    request.set_size(1);
    doded::PlaceOrderResponse response;
    grpc::ClientContext context;
    ASSERT_TRUE(stub_->PlaceOrder(&context, request, &response).ok());
    EXPECT_EQ(response.status(), doded::REJECTED) << user;
    EXPECT_EQ(response.message().rfind("unknown market \"DOGE-USD\"", 0), 0u) << response.message();
  }
}

// The node's budget for unsent answers never refuses a list while no other
// is held, however long it is; a finished list gives its share back (once
// gRPC is done with the call, which may come just after the client has
// its answer).
TEST_F(GrpcServiceTest, ListsLongerThanTheBudgetGoWhenNothingElseIsHeld) {
  node::NodeLimits limits;
  // Far below the weight of a list of ten orders, so each list gets through only by the rule for
  // an answer that is alone.
  limits.unsentAnswerBytes = 3;
  startNode({}, limits);
  for (int i = 0; i < 10; ++i) place("default", doded::BUY, 90 + i, 1);
  doded::GetOrdersRequest request;
  request.set_user_id("default");
  for (int list = 0; list < 3; ++list) {
    grpc::Status status;
    doded::GetOrdersResponse orders;
    // The list before may still hold its share, so a refusal for lack of room is tried again, up
    // to 200 times with 5 ms between. Any other status ends the loop and is judged below.
    for (int attempt = 0; attempt < 200; ++attempt) {
      grpc::ClientContext context;
      status = stub_->GetOrders(&context, request, &orders);
      if (status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(status.ok()) << list << ": " << status.error_message();
    EXPECT_EQ(orders.orders_size(), 10);
  }
}

TEST_F(GrpcServiceTest, MarketAccountAndNodeMethods) {
  startNode();
  // After these four orders the asks are 1.5 at 101 and 1 at 102, the bid is 1 at 99, and
  // "default" holds 0.5 bought at 101. The checks below rest on these numbers.
  place("seller", doded::SELL, 101, 2);
  place("seller", doded::SELL, 102, 1);
  place("default", doded::BUY, 99, 1);
  place("default", doded::BUY, 101, 0.5);  // trades 0.5 at 101

  doded::GetOrderBookRequest bookRequest;
  bookRequest.set_symbol("BTC-USD");
  // Depth counts per side: with 1, the ask at 102 is left out while the best bid and the best ask
  // both stay.
  bookRequest.set_depth(1);
  doded::OrderBook book;
  ASSERT_TRUE(call(*stub_, &Stub::GetOrderBook, bookRequest, &book).ok());
  ASSERT_EQ(book.bids_size(), 1);
  ASSERT_EQ(book.asks_size(), 1);
  EXPECT_EQ(book.bids(0).price(), 99);
  EXPECT_EQ(book.asks(0).price(), 101);
  EXPECT_EQ(book.asks(0).size(), 1.5);
  bookRequest.set_symbol("NOPE");
  EXPECT_EQ(call(*stub_, &Stub::GetOrderBook, bookRequest, &book).error_code(), grpc::StatusCode::NOT_FOUND);

  doded::GetTradesRequest tradesRequest;
  tradesRequest.set_symbol("BTC-USD");
  doded::GetTradesResponse trades;
  ASSERT_TRUE(call(*stub_, &Stub::GetTrades, tradesRequest, &trades).ok());
  ASSERT_EQ(trades.trades_size(), 1);
  EXPECT_EQ(trades.trades(0).buyer_id(), "default");
  EXPECT_EQ(trades.trades(0).seller_id(), "seller");

  doded::GetPositionsRequest positionsRequest;  // no user: "default"
  doded::GetPositionsResponse positions;
  ASSERT_TRUE(call(*stub_, &Stub::GetPositions, positionsRequest, &positions).ok());
  ASSERT_EQ(positions.positions_size(), 1);
  EXPECT_EQ(positions.positions(0).size(), 0.5);
  EXPECT_EQ(positions.positions(0).entry_price(), 101);
  EXPECT_GT(positions.positions(0).margin(), 0);

  doded::GetBalanceRequest balanceRequest;
  balanceRequest.set_user_id("default");
  doded::Balance balance;
  ASSERT_TRUE(call(*stub_, &Stub::GetBalance, balanceRequest, &balance).ok());
  EXPECT_NE(balance.asset(), "");
  EXPECT_GT(balance.total(), 0);

  doded::NodeInfo info;
  ASSERT_TRUE(call(*stub_, &Stub::GetNodeInfo, doded::GetNodeInfoRequest(), &info).ok());
  EXPECT_NE(info.node_id(), "");
  EXPECT_NE(info.version(), "");
  EXPECT_EQ(info.network(), "sandbox");
  EXPECT_GT(info.block_height(), 0u);
  // Counts the orders placed, not those still resting: the buy at 101 was filled whole and is one
  // of the four.
  EXPECT_EQ(info.order_count(), 4u);
  EXPECT_EQ(info.trade_count(), 1u);
  EXPECT_FALSE(info.syncing());
  ASSERT_EQ(info.supported_markets_size(), 2);
  EXPECT_EQ(info.supported_markets(0), "BTC-USD");

  doded::GetPeersResponse peers;
  ASSERT_TRUE(call(*stub_, &Stub::GetPeers, doded::GetPeersRequest(), &peers).ok());
  EXPECT_EQ(peers.peers_size(), 0);

  doded::PingRequest ping;
  // Too large for 32 bits, so a stamp cut short on its way would not come back equal.
  ping.set_timestamp(1234567890123);
  doded::PingResponse pong;
  grpc::ClientContext context;
  ASSERT_TRUE(stub_->Ping(&context, ping, &pong).ok());
  EXPECT_EQ(pong.timestamp(), 1234567890123);
  EXPECT_EQ(pong.message(), "pong");
}

TEST_F(GrpcServiceTest, StreamOrderBookOpensThenSendsSnapshotAndDeltas) {
  startNode();
  place("maker", doded::BUY, 100, 1);
  place("maker", doded::BUY, 99, 1);
  place("maker", doded::BUY, 98, 1);

  grpc::ClientContext context;
  doded::StreamOrderBookRequest request;
  request.set_symbol("BTC-USD");
  request.set_depth(2);
  auto reader = stub_->StreamOrderBook(&context, request);
  reader->WaitForInitialMetadata();  // returns once the node opened the stream

  doded::OrderBookUpdate update;
  ASSERT_TRUE(reader->Read(&update));
  EXPECT_EQ(update.symbol(), "BTC-USD");
  ASSERT_EQ(update.bid_updates_size(), 2);  // cut to the depth asked
  // Levels come best first, so the cut at depth 2 drops the bid at 98.
  EXPECT_EQ(update.bid_updates(0).price(), 100);
  EXPECT_EQ(update.ask_updates_size(), 0);

  place("maker", doded::SELL, 105, 2);
  ASSERT_TRUE(reader->Read(&update));
  ASSERT_EQ(update.ask_updates_size(), 1);
  EXPECT_EQ(update.ask_updates(0).price(), 105);
  EXPECT_EQ(update.ask_updates(0).size(), 2);
  // After the snapshot an update holds only the levels that changed, each with its new size; the
  // resting bids are not repeated.
  EXPECT_EQ(update.bid_updates_size(), 0);

  place("taker", doded::BUY, 105, 2);  // takes the whole level
  ASSERT_TRUE(reader->Read(&update));
  ASSERT_EQ(update.ask_updates_size(), 1);
  EXPECT_EQ(update.ask_updates(0).size(), 0);  // level gone
  context.TryCancel();
}

// How a server stream ends that gives no message; a message is a fault.
template <typename Message, typename Request>
grpc::Status endWithoutMessages(Stub& stub,
                                std::unique_ptr<grpc::ClientReader<Message>> (Stub::*open)(grpc::ClientContext*,
                                                                                           const Request&),
                                const std::type_identity_t<Request>& request) {
  // Request is deduced from the method, as in call(). The deadline ends the wait if the node
  // neither sends a message nor closes the stream.
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  auto reader = (stub.*open)(&context, request);
  Message message;
  // Read() returns false once no message can follow, and only Finish() then tells why the stream
  // ended.
  if (!reader->Read(&message)) return reader->Finish();
  // The stream is still open here, so it is cancelled before Finish(), which waits for its end.
  // UNKNOWN with the message as text makes the caller's comparison fail and shows what came.
  context.TryCancel();
  reader->Finish();
  return grpc::Status(grpc::StatusCode::UNKNOWN, "a message came: " + message.ShortDebugString());
}

TEST_F(GrpcServiceTest, StreamsOfUnknownSymbolsEndWithNotFound) {
  startNode();
  doded::StreamOrderBookRequest book;
  book.set_symbol("NOPE");
  doded::StreamTradesRequest trades;
  trades.set_symbol("NOPE");
  for (const grpc::Status& end : {endWithoutMessages(*stub_, &Stub::StreamOrderBook, book),
                                  endWithoutMessages(*stub_, &Stub::StreamTrades, trades)}) {
    EXPECT_EQ(end.error_code(), grpc::StatusCode::NOT_FOUND) << end.error_message();
  }
}

TEST_F(GrpcServiceTest, StreamTradesSendsEachTrade) {
  startNode();
  grpc::ClientContext context;
  doded::StreamTradesRequest request;
  request.set_symbol("BTC-USD");
  auto reader = stub_->StreamTrades(&context, request);
  // Without this wait the orders below could trade before the node has opened the stream, and the
  // Read() would then wait for a trade that had already passed.
  reader->WaitForInitialMetadata();
  place("maker", doded::SELL, 100, 1);
  place("taker", doded::BUY, 100, 1);
  doded::Trade trade;
  ASSERT_TRUE(reader->Read(&trade));
  EXPECT_EQ(trade.price(), 100);
  EXPECT_EQ(trade.size(), 1);
  // The side is that of the incoming order, here the taker's buy, not that of the resting sell.
  EXPECT_EQ(trade.side(), doded::BUY);
  EXPECT_EQ(trade.buyer_id(), "taker");
  context.TryCancel();
}

// Between a client and the node: forwards both ways until paused, then
// reads nothing more from the node, as a client that never reads would
// (its small buffer keeps the kernel from taking much on its behalf).
class StallingProxy {
 public:
  // Binds to port 0, so the system picks the port, and getsockname writes it back into the same
  // address. The thread starts last because run() uses the listener from its first round on.
  explicit StallingProxy(uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "proxy cannot listen";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The thread uses the descriptors until it ends, so it is joined before they are closed. It
  // looks at stop_ once a round, and the 10 ms limit on poll() keeps an idle round short.
  ~StallingProxy() {
    stop_ = true;
    thread_.join();
    for (int fd : {listener_, client_, node_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  uint16_t port() const { return port_; }
  // Holds from the next round of run() on. A round already waiting in poll() may still pass on one
  // piece from the node, of at most 16 KiB.
  void pause(bool paused) { paused_ = paused; }

 private:
  // One thread serves one client and both directions. The set of descriptors is built anew each
  // round, so a new connection or a change of paused_ counts from the next round on. Until a
  // client has come, only the listener is watched.
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds;
      if (client_ < 0) {
        fds.push_back({listener_, POLLIN, 0});
      } else {
        fds.push_back({client_, POLLIN, 0});
        // Pausing means leaving the node's socket out of the set. What the node sends then piles
        // up in the kernel buffers until they are full, and the node can send no more. The
        // client's requests still go through.
        if (!paused_) fds.push_back({node_, POLLIN, 0});
      }
      // On a timeout the loop starts over, so that stop_ and paused_ are read again even when no
      // data moves.
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      if (client_ < 0) {
        client_ = ::accept(listener_, nullptr, nullptr);
        node_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect(), since the receive window offered to the node is settled when the
        // connection is made; set later, it might not hold the node back.
        int small = 4096;
        ::setsockopt(node_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target_);
        if (::connect(node_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        continue;
      }
      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        int to = p.fd == client_ ? node_ : client_;
        char buffer[16 << 10];
        ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        // The end or failure of either side ends the forwarding for both. The sockets stay open
        // until the destructor closes them.
        if (n <= 0) return;
        // write() may take only part of the data, so it is repeated until the whole piece is
        // through; otherwise bytes would be lost from the HTTP/2 stream.
        for (ssize_t sent = 0; sent < n;) {
          ssize_t m = ::write(to, buffer + sent, static_cast<size_t>(n - sent));
          if (m <= 0) return;
          sent += m;
        }
      }
    }
  }

  const uint16_t target_;
  int listener_ = -1;
  int client_ = -1;
  int node_ = -1;
  uint16_t port_ = 0;
  // Both flags are set by the test's thread and read by the proxy's, hence atomic.
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::thread thread_;
};

// A unary call started at once, whose answer finish() waits for.
template <class Request, class Response>
struct HeldCall {
  // gRPC keeps pointers to the context, request and response until the callback has run, so the
  // object must stay where it is and live that long. It can be neither copied nor moved; Holder
  // keeps it behind a unique_ptr.
  grpc::ClientContext context;
  Request request;
  Response response;
  base::Mutex mutex;
  std::condition_variable_any done;
  // Empty while the call is open; the callback fills it once, and it then stays, so finish() and
  // the destructor can both look at it.
  std::optional<grpc::Status> status VO_GUARDED_BY(mutex);

  template <class Method>
  HeldCall(Stub& stub, Method method, Request asked) : request(std::move(asked)) {
    (stub.async()->*method)(&context, &request, &response, [this](grpc::Status s) {
      // The callback runs on a thread of gRPC. It notifies while it still holds the mutex: a
      // destructor waiting for the status cannot go on, and destroy the condition variable, before
      // the callback has let go.
      base::MutexLock lock(mutex);
      status = std::move(s);
      done.notify_all();
    });
  }
  // Gives up after 20 seconds with a status of its own, so that an answer that does not come fails
  // the test instead of blocking it.
  grpc::Status finish() {
    base::MutexLock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(20), [this]() VO_REQUIRES(mutex) { return status.has_value(); })) {
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "no answer");
    }
    return *status;
  }
  ~HeldCall() {
    // Cancelling ends a call that is still open and changes nothing for one already done. The wait
    // after it has no time limit, because the callback writes into this object and must have run
    // before the members go.
    context.TryCancel();
    base::MutexLock lock(mutex);
    done.wait(lock, [this]() VO_REQUIRES(mutex) { return status.has_value(); });
  }
};

// One of the answers that count against the node's budget, started and
// not read.
struct Holder {
  // hold() fills one of the three calls, or the context and the reader together for a stream.
  // Members are destroyed in reverse order, so the reader goes before the context it was opened
  // with.
  std::unique_ptr<HeldCall<doded::GetOrderBookRequest, doded::OrderBook>> book;
  std::unique_ptr<HeldCall<doded::GetTradesRequest, doded::GetTradesResponse>> trades;
  std::unique_ptr<HeldCall<doded::GetOrdersRequest, doded::GetOrdersResponse>> orders;
  std::unique_ptr<grpc::ClientContext> streamContext;
  std::unique_ptr<grpc::ClientReader<doded::OrderBookUpdate>> stream;

  // Reads what it held; true when that came through.
  bool release() {
    // An OK status alone would not show that data came, so the answer must also hold at least one
    // entry.
    if (book) return book->finish().ok() && book->response.bids_size() > 0;
    if (trades) return trades->finish().ok() && trades->response.trades_size() > 0;
    if (orders) return orders->finish().ok() && orders->response.orders_size() > 0;
    doded::OrderBookUpdate update;
    // A stream does not end by itself after its snapshot, so one message is read and the stream is
    // then cancelled. The result rests on that message, as Finish() after a cancel reports no
    // success.
    bool read = stream->Read(&update) && update.bid_updates_size() > 0;
    streamContext->TryCancel();
    stream->Finish();
    return read;
  }
};

// The kinds of answer the budget test holds and asks for. Failure messages print their numbers,
// from 0 for Book to 3 for Stream.
enum class Market { Book, Trades, Orders, Stream };

// Starts a call of the kind given and returns without waiting for its answer. The unary calls go
// through the callback interface, since the blocking one would not return before the answer is
// there; the stream is opened but not read.
Holder hold(Stub& stub, Market kind) {
  Holder h;
  doded::GetOrderBookRequest book;
  book.set_symbol("BTC-USD");
  doded::GetTradesRequest trades;
  trades.set_symbol("BTC-USD");
  doded::GetOrdersRequest orders;
  orders.set_user_id("maker");
  doded::StreamOrderBookRequest stream;
  stream.set_symbol("BTC-USD");
  using Async = Stub::async_interface;
  using BookMethod = void (Async::*)(grpc::ClientContext*, const doded::GetOrderBookRequest*, doded::OrderBook*,
                                     std::function<void(grpc::Status)>);
  using TradesMethod = void (Async::*)(grpc::ClientContext*, const doded::GetTradesRequest*, doded::GetTradesResponse*,
                                       std::function<void(grpc::Status)>);
  using OrdersMethod = void (Async::*)(grpc::ClientContext*, const doded::GetOrdersRequest*, doded::GetOrdersResponse*,
                                       std::function<void(grpc::Status)>);
  switch (kind) {
    case Market::Book:
      // The async stub has more than one overload of each method; the conversion to the pointer
      // type picks the one that takes a callback.
      h.book = std::make_unique<decltype(h.book)::element_type>(stub, BookMethod(&Async::GetOrderBook), book);
      break;
    case Market::Trades:
      h.trades = std::make_unique<decltype(h.trades)::element_type>(stub, TradesMethod(&Async::GetTrades), trades);
      break;
    case Market::Orders:
      h.orders = std::make_unique<decltype(h.orders)::element_type>(stub, OrdersMethod(&Async::GetOrders), orders);
      break;
    case Market::Stream:
      // On the heap because the reader uses this context for as long as it lives, while the Holder
      // itself is moved about.
      h.streamContext = std::make_unique<grpc::ClientContext>();
      h.stream = stub.StreamOrderBook(h.streamContext.get(), stream);
      break;
  }
  return h;
}

// The status of one call of the kind, read through.
grpc::StatusCode ask(Stub& stub, Market kind) {
  grpc::ClientContext context;
  // A call that is neither answered nor refused within 10 seconds ends as DEADLINE_EXCEEDED, which
  // the tests count as neither admitted nor refused for lack of room.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  switch (kind) {
    case Market::Book: {
      doded::GetOrderBookRequest request;
      request.set_symbol("BTC-USD");
      doded::OrderBook book;
      return stub.GetOrderBook(&context, request, &book).error_code();
    }
    case Market::Trades: {
      doded::GetTradesRequest request;
      request.set_symbol("BTC-USD");
      doded::GetTradesResponse trades;
      return stub.GetTrades(&context, request, &trades).error_code();
    }
    case Market::Orders: {
      doded::GetOrdersRequest request;
      request.set_user_id("maker");
      doded::GetOrdersResponse orders;
      return stub.GetOrders(&context, request, &orders).error_code();
    }
    case Market::Stream: {
      doded::StreamOrderBookRequest request;
      request.set_symbol("BTC-USD");
      auto reader = stub.StreamOrderBook(&context, request);
      doded::OrderBookUpdate update;
      // No first message means that the stream was not admitted, and Finish() gives the reason,
      // such as RESOURCE_EXHAUSTED.
      if (!reader->Read(&update)) return reader->Finish().error_code();
      // The snapshot shows that the stream was admitted. It is cancelled at once so that it stops
      // counting against the budget, and OK is returned in place of the status that the cancel
      // brings about.
      context.TryCancel();
      reader->Finish();
      return grpc::StatusCode::OK;
    }
  }
  // Reached only for a value outside the enum; each kind returns above.
  return grpc::StatusCode::UNKNOWN;
}

// Market data held unread, of every kind, counts against the node's
// budget like order lists: while one is held every other is refused with
// RESOURCE_EXHAUSTED, and once it is read they go again.
TEST_F(GrpcServiceTest, UnreadMarketDataCountsAgainstTheAnswerBudget) {
  node::NodeLimits limits;
  limits.unsentAnswerBytes = 64 << 10;  // far less than any one answer below
  // An open stream weighs next to nothing here, so it is the unread snapshot that has to fill the
  // budget.
  limits.grpcStreamWeight = 1;
  node::engine::EngineOptions engineOptions;
  // Room for all the trades made below, so that the answer to GetTrades is large too.
  engineOptions.tradeHistory = 20'000;
  startNode({}, limits, engineOptions);
  // 20,000 levels, and as many trades.
  engine_->call([](node::engine::Engine& engine) {
    // The first 20,000 bids rest at 1000 to 20,999. Each later bid, from 21,000 up, is the best in
    // the book, and the taker's sell at the same price and size takes it whole at once: it adds a
    // trade and leaves no level.
    for (int i = 0; i < 40'000; ++i) {
      node::engine::OrderRequest order;
      order.userId = "maker";
      order.symbol = "BTC-USD";
      order.side = node::engine::Side::Buy;
      order.price = 1000 + i;
      order.size = i < 20'000 ? 1 : 0.5;
      engine.place(order);
      if (i >= 20'000) {
        order.userId = "taker";
        order.side = node::engine::Side::Sell;
        engine.place(order);
      }
    }
  });
  const Market kinds[] = {Market::Book, Market::Trades, Market::Orders, Market::Stream};
  // Each kind is held on a proxy and a channel of its own, so that nothing buffered in the round
  // before is left on the connection.
  for (Market held : kinds) {
    const int name = static_cast<int>(held);
    StallingProxy proxy(server_->port());
    grpc::ChannelArguments args;
    // Lifts the client's limit on the size of a message, 4 MB by default, so that it cannot be the
    // reason for a failed answer.
    args.SetMaxReceiveMessageSize(-1);
    args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);  // windows stay small
    auto stalled = doded::DODEDService::NewStub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(proxy.port()),
                                                                          grpc::InsecureChannelCredentials(), args));
    // Connected, and through while not paused; what the round before held
    // may still be on its way out of gRPC.
    grpc::StatusCode through = grpc::StatusCode::RESOURCE_EXHAUSTED;
    for (int attempt = 0; attempt < 200 && through == grpc::StatusCode::RESOURCE_EXHAUSTED; ++attempt) {
      through = ask(*stalled, Market::Book);
      if (through != grpc::StatusCode::OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(through, grpc::StatusCode::OK) << "held " << name;
    // Only now, as the calls above needed their answers. From here on requests still reach the
    // node, but what it answers on this connection stays behind.
    proxy.pause(true);
    Holder holder = hold(*stalled, held);

    // The held answer is admitted on the engine thread, soon. It is itself
    // refused when it comes while an answer that its client has already
    // read is still on its way out of gRPC: then it is asked for again.
    grpc::StatusCode first = grpc::StatusCode::OK;
    // The probe goes over the other connection. OK means that the held answer does not count yet,
    // so it is tried again after 10 ms; RESOURCE_EXHAUSTED means that it does. After 50 times OK
    // the held call is taken to have been refused and is started anew, for at most ten rounds.
    for (int round = 0; round < 10 && first == grpc::StatusCode::OK; ++round) {
      for (int attempt = 0; attempt < 50 && first == grpc::StatusCode::OK; ++attempt) {
        first = ask(*stub_, Market::Book);
        if (first == grpc::StatusCode::OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (first != grpc::StatusCode::OK) break;
      // The proxy has to be open for the old call's outcome to reach the client; while paused,
      // release() would only wait. It is paused again before the next call starts.
      proxy.pause(false);
      (void)holder.release();
      proxy.pause(true);
      holder = hold(*stalled, held);
    }
    ASSERT_EQ(first, grpc::StatusCode::RESOURCE_EXHAUSTED) << "held " << name;
    // Four kinds held and four asked for make sixteen pairs: an answer of one kind keeps out those
    // of the other kinds as well as its own.
    for (Market asked : kinds) {
      EXPECT_EQ(ask(*stub_, asked), grpc::StatusCode::RESOURCE_EXHAUSTED)
          << "held " << name << ", asked " << int(asked);
    }
    proxy.pause(false);
    // The held answer arrives with its data, so it was admitted and delayed, not refused.
    ASSERT_TRUE(holder.release()) << "held " << name;
    // gRPC may be done with the call just after the client has its answer.
    for (Market asked : kinds) {
      grpc::StatusCode code = grpc::StatusCode::RESOURCE_EXHAUSTED;
      // The answer to the kind asked before may itself still hold its share, so each kind gets its
      // own retries, up to 200 with 10 ms between.
      for (int attempt = 0; attempt < 200 && code == grpc::StatusCode::RESOURCE_EXHAUSTED; ++attempt) {
        code = ask(*stub_, asked);
        if (code != grpc::StatusCode::OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(code, grpc::StatusCode::OK) << "held " << name << ", asked " << int(asked);
    }
  }
}

// Open streams count too: past the budget a new stream is refused, and
// a closed one makes room again.
TEST_F(GrpcServiceTest, OpenStreamsCountAgainstTheAnswerBudget) {
  node::NodeLimits limits;
  limits.grpcStreamWeight = 16 << 10;
  // Four streams of 16,384 weigh 65,536 and the limit is 66,560. The 1,024 left over are enough
  // for the small snapshots but not for a fifth stream.
  limits.unsentAnswerBytes = 4 * limits.grpcStreamWeight + 1024;  // four streams and their empty snapshots
  startNode({}, limits);
  doded::StreamOrderBookRequest request;
  // No order is ever placed on this market here, so the snapshots stay empty.
  request.set_symbol("ETH-USD");
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::vector<std::unique_ptr<grpc::ClientReader<doded::OrderBookUpdate>>> readers;
  // Opens one more stream and tells whether its snapshot came. Context and reader are added even
  // when it is refused, at the same index in both vectors, so after a refusal the caller finishes
  // the call and removes both.
  auto open = [&] {
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    readers.push_back(stub_->StreamOrderBook(contexts.back().get(), request));
    doded::OrderBookUpdate update;
    return readers.back()->Read(&update);
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(open()) << i;
  ASSERT_FALSE(open());
  grpc::Status refused = readers.back()->Finish();
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << refused.error_message();
  EXPECT_EQ(refused.error_message(),
            "the node holds too many answers that their clients have not read; read them or ask again later");
  contexts.pop_back();
  readers.pop_back();

  // The first stream is ended but its entries stay in the vectors, which is why the clean-up at
  // the end starts at index 1.
  contexts.front()->TryCancel();
  readers.front()->Finish();
  bool reopened = false;
  // The share of the closed stream comes back only when the node has seen its end, so opening is
  // tried up to 200 times, 10 ms apart. Each refused try is taken out of the vectors again.
  for (int attempt = 0; attempt < 200 && !reopened; ++attempt) {
    reopened = open();
    if (!reopened) {
      readers.back()->Finish();
      readers.pop_back();
      contexts.pop_back();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(reopened);
  for (size_t i = 1; i < contexts.size(); ++i) {
    contexts[i]->TryCancel();
    readers[i]->Finish();
  }
}

// The node tells each connection how many calls it may have open at once;
// one more waits until another ends, while other connections go on.
TEST_F(GrpcServiceTest, ConcurrentStreamsPerConnectionAreCapped) {
  node::NodeLimits limits;
  limits.maxConcurrentStreams = 4;
  startNode({}, limits);
  // A connection of its own, so that filling it leaves the fixture's stub_ free to show that
  // others are not affected.
  auto crowded = doded::DODEDService::NewStub(separateChannel());
  doded::StreamOrderBookRequest request;
  request.set_symbol("ETH-USD");
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::vector<std::unique_ptr<grpc::ClientReader<doded::OrderBookUpdate>>> readers;
  for (int i = 0; i < 4; ++i) {
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    readers.push_back(crowded->StreamOrderBook(contexts.back().get(), request));
    doded::OrderBookUpdate update;
    // A snapshot read means that the stream is open on the node, so all four places are taken
    // before the ping below.
    ASSERT_TRUE(readers.back()->Read(&update)) << i;
  }
  auto ping = [](Stub& stub, std::chrono::milliseconds wait) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + wait);
    doded::PingRequest request;
    doded::PingResponse response;
    return stub.Ping(&context, request, &response).error_code();
  };
  // The fifth call is not refused: it waits on the client's side for a place and runs into its own
  // deadline, hence DEADLINE_EXCEEDED and not RESOURCE_EXHAUSTED.
  EXPECT_EQ(ping(*crowded, std::chrono::milliseconds(300)), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(ping(*stub_, std::chrono::seconds(10)), grpc::StatusCode::OK);
  contexts.front()->TryCancel();
  readers.front()->Finish();
  // The ping waits for the freed place by itself within its 10 seconds, so no retry loop is needed
  // here.
  EXPECT_EQ(ping(*crowded, std::chrono::seconds(10)), grpc::StatusCode::OK);
  for (size_t i = 1; i < contexts.size(); ++i) {
    contexts[i]->TryCancel();
    readers[i]->Finish();
  }
}

TEST_F(GrpcServiceTest, SlowStreamReaderIsEndedWithResourceExhausted) {
  node::NodeLimits limits;
  limits.streamQueueLimit = 16;
  startNode({}, limits);
  grpc::ClientContext context;
  doded::StreamOrderBookRequest request;
  request.set_symbol("BTC-USD");
  auto reader = stub_->StreamOrderBook(&context, request);
  // The stream has to be open before the flood, or it would begin with a snapshot of the finished
  // book and have no updates to fall behind on.
  reader->WaitForInitialMetadata();
  // The reader reads nothing while far more updates than HTTP/2 buffers
  // and the queue hold are produced.
  engine_->call([](node::engine::Engine& engine) {
    // Each bid has a price of its own and so changes one level. 60,000 changes made in one go on
    // the engine are far more than the queue of 16 can take.
    for (int i = 0; i < 60000; ++i) {
      node::engine::OrderRequest order;
      order.userId = "flood";
      order.symbol = "BTC-USD";
      order.price = 1000 + i;
      order.size = 1;
      engine.place(order);
    }
  });
  doded::OrderBookUpdate update;
  int read = 0;
  while (read < 61000 && reader->Read(&update)) ++read;
  // Updates sent before the node ended the stream can still be read; a count below 60,000 shows
  // that the others were dropped.
  EXPECT_LT(read, 60000);
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
}

// Open streams hold no server thread: a thousand at once all get their
// snapshot and the next change.
// As many streams on each connection as the node lets one carry.
TEST_F(GrpcServiceTest, ThousandOpenStreamsAllFollowTheBook) {
  startNode();
  constexpr int kStreams = 1000;
  // Taken from the default limits, so the test follows a change there. kStreams has to be a
  // multiple of it: at 100 a connection, for example, there would be ten stubs, and stream 999
  // would use the stub at index 9.
  const int perConnection = static_cast<int>(node::NodeLimits{}.maxConcurrentStreams);
  std::vector<std::unique_ptr<Stub>> stubs;
  for (int i = 0; i < kStreams / perConnection; ++i) stubs.push_back(doded::DODEDService::NewStub(separateChannel()));
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::vector<std::unique_ptr<grpc::ClientReader<doded::OrderBookUpdate>>> readers;
  doded::StreamOrderBookRequest request;
  request.set_symbol("BTC-USD");
  for (int i = 0; i < kStreams; ++i) {
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    // The deadline covers the whole life of a stream, from its opening to the last read below, and
    // not a single read.
    contexts.back()->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    readers.push_back(stubs[i / perConnection]->StreamOrderBook(contexts.back().get(), request));
  }
  doded::OrderBookUpdate update;
  // All snapshots are read before the order is placed, so the next message on each stream can only
  // be the change.
  for (int i = 0; i < kStreams; ++i) ASSERT_TRUE(readers[i]->Read(&update)) << i;
  place("maker", doded::BUY, 100, 1);
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_TRUE(readers[i]->Read(&update)) << i;
    ASSERT_EQ(update.bid_updates_size(), 1);
  }
  // All are cancelled before the first Finish(), so the streams end side by side and not one after
  // another.
  for (auto& context : contexts) context->TryCancel();
  for (auto& reader : readers) reader->Finish();
}

TEST_F(GrpcServiceTest, StopEndsOpenStreams) {
  startNode();
  grpc::ClientContext context;
  doded::StreamOrderBookRequest request;
  request.set_symbol("ETH-USD");
  auto reader = stub_->StreamOrderBook(&context, request);
  doded::OrderBookUpdate update;
  ASSERT_TRUE(reader->Read(&update));  // the (empty) snapshot
  // The snapshot has been read, so the stream is surely open when the server stops, and the client
  // has not cancelled it: the end comes from the node alone.
  server_->stop();
  EXPECT_FALSE(reader->Read(&update));
  // A stop of the node ends a stream in the regular way, with OK and not with an error.
  EXPECT_TRUE(reader->Finish().ok());
}

// Both transports reach one engine: a WebSocket connection that has not
// authenticated trades as the same user "default" as the gRPC client.
TEST_F(GrpcServiceTest, WebSocketDefaultUserIsTheGrpcUser) {
  startNode();
  // Works on the fixture's engine by reference. Being local to the test, it is destroyed before
  // TearDown() takes the engine away.
  node::ws::WsServer ws(*engine_, {});
  ASSERT_TRUE(ws.start("127.0.0.1", 0));
  auto client = testsupport::WsClient::connectGreeted(ws.port());
  ASSERT_TRUE(client) << client.error().message;
  uint64_t id = place("default", doded::BUY, 100, 1).order_id();
  auto orders = (*client)->request("get_orders", "r1");
  ASSERT_TRUE(orders);
  const json::Array* list = testsupport::arrayOf(*testsupport::objectOf(*orders, "data"), "orders");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  // JSON numbers are read as doubles, so the id is converted for the comparison.
  EXPECT_EQ(testsupport::numberOf(*(*list)[0].asObject(), "order_id"), static_cast<double>(id));
}

using Call = std::function<grpc::Status(Stub&, grpc::ClientContext*)>;

// One unary call with the request given, its answer dropped.
template <typename Request, typename Response>
Call unary(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*), Request request = {}) {
  // Captures the method and a copy of the request, so the result does not depend on the caller's
  // variables. Calls of different request and response types thus fit into one table.
  return [method, request](Stub& stub, grpc::ClientContext* context) {
    Response response;
    return (stub.*method)(context, request, &response);
  };
}

// A node with credentials cannot check any on gRPC: the calls for a user
// are refused, the market and node calls stay open.
TEST_F(GrpcServiceTest, CredentialsRequiredRefusesEveryCallForAUser) {
  node::rpc::ServiceOptions options;
  options.credentialsRequired = true;
  startNode(options);
  struct Case {
    const char* method;
    bool refused;
    Call call;
  };
  // A complete and valid order, so its refusal can only be due to the lacking credentials, and it
  // would count as an order if it got through.
  doded::PlaceOrderRequest order;
  order.set_symbol("BTC-USD");
  order.set_price(100);
  order.set_size(1);
  order.set_user_id("alice");
  doded::GetOrderBookRequest book;
  book.set_symbol("BTC-USD");
  doded::GetTradesRequest trades;
  trades.set_symbol("BTC-USD");
  // The refused calls besides PlaceOrder carry empty requests: the refusal comes before the
  // content is looked at, so GetOrder fails for lack of credentials and not for its order id. The
  // two reads of market data name a known market, as they have to succeed.
  const std::vector<Case> cases = {
      {"PlaceOrder", true, unary(&Stub::PlaceOrder, order)},
      {"CancelOrder", true, unary(&Stub::CancelOrder)},
      {"GetOrder", true, unary(&Stub::GetOrder)},
      {"GetOrders", true, unary(&Stub::GetOrders)},
      {"GetBalance", true, unary(&Stub::GetBalance)},
      {"GetPositions", true, unary(&Stub::GetPositions)},
      {"GetOrderBook", false, unary(&Stub::GetOrderBook, book)},
      {"GetTrades", false, unary(&Stub::GetTrades, trades)},
      {"GetNodeInfo", false, unary(&Stub::GetNodeInfo)},
      {"GetPeers", false, unary(&Stub::GetPeers)},
      {"Ping", false, unary(&Stub::Ping)},
      {"StreamOrderBook", false,
       [](Stub& s, grpc::ClientContext* c) {
         doded::StreamOrderBookRequest request;
         request.set_symbol("BTC-USD");
         auto reader = s.StreamOrderBook(c, request);
         doded::OrderBookUpdate update;
         // A snapshot counts as success. OK is returned by hand, because Finish() after the
         // client's own cancel would not report it.
         if (!reader->Read(&update)) return reader->Finish();
         c->TryCancel();
         reader->Finish();
         return grpc::Status::OK;
       }},
      {"StreamTrades", false,
       [](Stub& s, grpc::ClientContext* c) {
         doded::StreamTradesRequest request;
         auto reader = s.StreamTrades(c, request);
         // No trade is made in this test, so the opening of the stream is awaited and not a
         // message.
         reader->WaitForInitialMetadata();
         c->TryCancel();
         grpc::Status status = reader->Finish();
         // CANCELLED is the end brought about by the line above and counts as success; another
         // status, such as a refusal, is passed on to the check.
         return status.error_code() == grpc::StatusCode::CANCELLED ? grpc::Status::OK : status;
       }},
  };
  for (const Case& c : cases) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    grpc::Status status = c.call(*stub_, &context);
    if (c.refused) {
      EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED) << c.method;
      EXPECT_EQ(status.error_message(),
                "this node requires authentication, which gRPC requests cannot carry; use WebSocket")
          << c.method;
    } else {
      EXPECT_TRUE(status.ok()) << c.method << ": " << status.error_message();
    }
  }
  // Nothing was placed behind the refusal.
  EXPECT_EQ(engine_->call([](node::engine::Engine& engine) { return engine.stats().orders; }), 0u);
}

// Builds the data of a WebSocket place_order request: the fields sit in an object under "order",
// and the market is always BTC-USD.
json::Object wsOrder(const std::string& side, const std::string& type, double price, double size) {
  return json::Object{
      {"order", json::Object{{"symbol", "BTC-USD"}, {"side", side}, {"type", type}, {"price", price}, {"size", size}}}};
}

// Orders at the largest price and size cross; every answer of either
// transport still carries finite numbers, and a price past the bound is
// refused by both.
TEST_F(GrpcServiceTest, OrdersAtTheBoundsKeepAnswersFiniteOnBothTransports) {
  startNode();
  node::ws::WsServer ws(*engine_, {});
  ASSERT_TRUE(ws.start("127.0.0.1", 0));
  auto client = testsupport::WsClient::connectGreeted(ws.port());
  ASSERT_TRUE(client) << client.error().message;

  // 1e308 is still a finite double, so it is refused for passing the bound of 1e10 and not for
  // being infinite.
  EXPECT_EQ(place("maker", doded::SELL, 1e308, 1).status(), doded::REJECTED);
  auto refused = (*client)->request("place_order", "p0", wsOrder("sell", "limit", 1e308, 1));
  ASSERT_TRUE(refused);
  EXPECT_EQ(testsupport::textOf(*refused, "error"), "price must be at most 10000000000");

  // The sell sits exactly on the price bound and is accepted. The market buy takes all of it, a
  // value of 1e19, and leaves "default" long and "maker" short by 1e9 at 1e10. The last pair then
  // trades at 1e-8, a price 1e18 times smaller than the one the positions were opened at.
  EXPECT_EQ(place("maker", doded::SELL, 1e10, 1e9).status(), doded::OPEN);
  auto taken = (*client)->request("place_order", "p1", wsOrder("buy", "market", 0, 1e9));  // as "default"
  ASSERT_TRUE(taken);
  EXPECT_EQ(testsupport::textOf(*taken, "error"), "");
  EXPECT_EQ(place("maker", doded::BUY, 1e-8, 1e9).status(), doded::OPEN);
  auto sold = (*client)->request("place_order", "p2", wsOrder("sell", "limit", 1e-8, 1e-8));
  ASSERT_TRUE(sold);
  EXPECT_EQ(testsupport::textOf(*sold, "error"), "");

  for (const std::string user : {"maker", "default"}) {
    doded::GetPositionsRequest request;
    request.set_user_id(user);
    doded::GetPositionsResponse positions;
    grpc::ClientContext context;
    ASSERT_TRUE(stub_->GetPositions(&context, request, &positions).ok());
    ASSERT_EQ(positions.positions_size(), 1) << user;
    const doded::Position& p = positions.positions(0);
    // All numeric fields are looked at, since a product or difference of such extremes may
    // overflow in one of them and not in another.
    for (double x : {p.size(), p.entry_price(), p.mark_price(), p.pnl(), p.margin()}) {
      EXPECT_TRUE(std::isfinite(x)) << user << ": " << p.ShortDebugString();
    }
    doded::GetBalanceRequest balanceRequest;
    balanceRequest.set_user_id(user);
    doded::Balance balance;
    grpc::ClientContext balanceContext;
    ASSERT_TRUE(stub_->GetBalance(&balanceContext, balanceRequest, &balance).ok());
    for (double x : {balance.available(), balance.locked(), balance.total()}) {
      EXPECT_TRUE(std::isfinite(x)) << user << ": " << balance.ShortDebugString();
    }
  }
  doded::GetOrderBookRequest bookRequest;
  bookRequest.set_symbol("BTC-USD");
  doded::OrderBook book;
  ASSERT_TRUE(call(*stub_, &Stub::GetOrderBook, bookRequest, &book).ok());
  // The asks are used up, and the sell of 1e-8 took next to nothing from the bid of 1e9, so that
  // bid is the one level left.
  ASSERT_EQ(book.bids_size(), 1);
  EXPECT_EQ(book.bids(0).price(), 1e-8);

  auto positions = (*client)->request("get_positions", "g1");
  ASSERT_TRUE(positions);
  EXPECT_EQ(testsupport::textOf(*positions, "error"), "");
  const json::Array* list = testsupport::arrayOf(*testsupport::objectOf(*positions, "data"), "positions");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  // The small sell reduced the position, which leaves its entry price at that of the first trade.
  EXPECT_EQ(testsupport::numberOf(*(*list)[0].asObject(), "entry_price"), 1e10);
  // The subscription is sent as text, and the next object read must be the snapshot of the book,
  // whose numbers come from the same extreme orders.
  ASSERT_TRUE((*client)->sendText("{\"request_id\":\"s1\",\"symbols\":[\"BTC-USD\"],\"type\":\"subscribe\"}"));
  auto snapshot = (*client)->readObject();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(testsupport::textOf(*snapshot, "type"), "orderbook");
}

// A trigger apart from the limit: stop_price and limit_price over gRPC,
// the same members over WebSocket; both list the type and the limit.
TEST_F(GrpcServiceTest, StopPricesApartFromTheLimitOnBothTransports) {
  startNode();
  node::ws::WsServer ws(*engine_, {});
  ASSERT_TRUE(ws.start("127.0.0.1", 0));
  auto client = testsupport::WsClient::connectGreeted(ws.port());
  ASSERT_TRUE(client) << client.error().message;

  doded::PlaceOrderRequest request;
  request.set_symbol("BTC-USD");
  // The price field stays unset: stop_price is the trigger and limit_price the limit. No user is
  // given either, so the order belongs to "default".
  request.set_type(doded::STOP_LIMIT);
  request.set_side(doded::BUY);
  request.set_stop_price(101);
  request.set_limit_price(102);
  request.set_size(1);
  doded::PlaceOrderResponse placed;
  ASSERT_TRUE(call(*stub_, &Stub::PlaceOrder, request, &placed).ok());
  // OPEN covers a stop that still waits; the message tells it from an order resting in the book.
  EXPECT_EQ(placed.status(), doded::OPEN) << placed.message();
  EXPECT_EQ(placed.message(), "stop order waiting for its trigger");
  // Over WebSocket "price" is the limit and "stop_price" the trigger, 90 and 95 here. The
  // connection has not authenticated, so this order too belongs to "default" and both lists below
  // hold both orders.
  auto wsPlaced = (*client)->request("place_order", "r1",
                                     json::Object{{"order", json::Object{{"symbol", "BTC-USD"},
                                                                         {"side", "sell"},
                                                                         {"type", "stop_limit"},
                                                                         {"price", 90},
                                                                         {"stop_price", 95},
                                                                         {"size", 2}}}});
  ASSERT_TRUE(wsPlaced);
  EXPECT_EQ(testsupport::textOf(*wsPlaced, "error"), "");
  EXPECT_EQ(testsupport::textOf(*testsupport::objectOf(*wsPlaced, "data"), "status"), "OPEN");

  doded::GetOrdersRequest mine;
  mine.set_user_id("default");
  doded::GetOrdersResponse orders;
  ASSERT_TRUE(call(*stub_, &Stub::GetOrders, mine, &orders).ok());
  ASSERT_EQ(orders.orders_size(), 2);
  EXPECT_EQ(orders.orders(0).type(), doded::STOP_LIMIT);
  // The limit is listed as the price, 102 and not the trigger of 101, although the request gave it
  // in limit_price.
  EXPECT_EQ(orders.orders(0).price(), 102);
  EXPECT_EQ(orders.orders(0).status(), doded::OPEN);
  EXPECT_EQ(orders.orders(1).price(), 90);
  auto listed = (*client)->request("get_orders", "r2");
  ASSERT_TRUE(listed);
  const json::Array* list = testsupport::arrayOf(*testsupport::objectOf(*listed, "data"), "orders");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  // The second entry, as the list follows the order of placing. It keeps limit and trigger apart.
  const json::Object& sell = *(*list)[1].asObject();
  EXPECT_EQ(testsupport::textOf(sell, "type"), "stop_limit");
  EXPECT_EQ(testsupport::numberOf(sell, "price"), 90);
  EXPECT_EQ(testsupport::numberOf(sell, "stop_price"), 95);

  doded::GetOrderBookRequest bookRequest;
  bookRequest.set_symbol("BTC-USD");
  doded::OrderBook book;
  ASSERT_TRUE(call(*stub_, &Stub::GetOrderBook, bookRequest, &book).ok());
  // No trade has set off a trigger, so both stops still wait: they are listed as orders but form
  // no level on either side of the book.
  EXPECT_EQ(book.bids_size() + book.asks_size(), 0);
}

}  // namespace
