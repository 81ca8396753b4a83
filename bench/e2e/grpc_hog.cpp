// grpc_hog -grpc HOST:PORT -method M -calls N [-connections C] [-send-ms T]: starts N
// calls of one method at once, spread over C connections (1), then stops
// itself (SIGSTOP) without reading the answers, as a client that never
// reads would. bench/abuse measures the node meanwhile and ends the hog.
// Methods: orders (GetOrders of user "default"), book (GetOrderBook of
// BTC-USD), trades (GetTrades of BTC-USD), stream (StreamOrderBook of
// BTC-USD).
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "proto/doded.grpc.pb.h"

namespace {

struct Call {
  grpc::ClientContext context;
  grpc::Status status;
  doded::GetOrdersResponse orders;
  doded::OrderBook book;
  doded::GetTradesResponse trades;
  std::unique_ptr<grpc::ClientAsyncResponseReader<doded::GetOrdersResponse>> ordersReader;
  std::unique_ptr<grpc::ClientAsyncResponseReader<doded::OrderBook>> bookReader;
  std::unique_ptr<grpc::ClientAsyncResponseReader<doded::GetTradesResponse>> tradesReader;
  std::unique_ptr<grpc::ClientAsyncReader<doded::OrderBookUpdate>> streamReader;
};

}  // namespace

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"grpc", "calls", "method", "connections", "send-ms"});
  const std::string method = flags.text("method", "orders");
  const int64_t connections = std::max<int64_t>(1, flags.number("connections", 1));
  std::vector<std::unique_ptr<doded::DODEDService::Stub>> stubs;
  for (int64_t i = 0; i < connections; ++i) {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(100 << 20);
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection each
    auto channel =
        grpc::CreateCustomChannel(flags.text("grpc", "127.0.0.1:9090"), grpc::InsecureChannelCredentials(), args);
    channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(5));
    stubs.push_back(doded::DODEDService::NewStub(channel));
  }
  grpc::CompletionQueue queue;
  int64_t calls = flags.number("calls", 1000);
  std::vector<std::unique_ptr<Call>> all;
  doded::GetOrdersRequest orders;
  orders.set_user_id("default");
  doded::GetOrderBookRequest book;
  book.set_symbol("BTC-USD");
  doded::GetTradesRequest trades;
  trades.set_symbol("BTC-USD");
  doded::StreamOrderBookRequest stream;
  stream.set_symbol("BTC-USD");
  for (int64_t i = 0; i < calls; ++i) {
    auto call = std::make_unique<Call>();
    auto& stub = *stubs[static_cast<size_t>(i % connections)];
    if (method == "orders") {
      call->ordersReader = stub.AsyncGetOrders(&call->context, orders, &queue);
      call->ordersReader->Finish(&call->orders, &call->status, call.get());
    } else if (method == "book") {
      call->bookReader = stub.AsyncGetOrderBook(&call->context, book, &queue);
      call->bookReader->Finish(&call->book, &call->status, call.get());
    } else if (method == "trades") {
      call->tradesReader = stub.AsyncGetTrades(&call->context, trades, &queue);
      call->tradesReader->Finish(&call->trades, &call->status, call.get());
    } else if (method == "stream") {
      call->streamReader = stub.AsyncStreamOrderBook(&call->context, stream, &queue, call.get());
    } else {
      bench::fail("unknown method " + method);
    }
    all.push_back(std::move(call));
  }
  // An async call goes out only while its queue is polled: poll long
  // enough for the calls to go out (-send-ms), taking whatever comes back
  // meanwhile, then stop reading for good.
  auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(flags.number("send-ms", 300));
  void* tag = nullptr;
  bool ok = false;
  while (queue.AsyncNext(&tag, &ok, until) == grpc::CompletionQueue::GOT_EVENT) {
  }
  raise(SIGSTOP);
  return 0;
}
