// Decoding the node's answers: the reader (decodeEnvelope, parseFirst)
// against the former nlohmann SAX path, on a place_order answer, a
// get_orders answer with 20 orders and an order-book push.
#include <benchmark/benchmark.h>

#include <string>

#include "json/envelope.h"
#include "json/json.h"
#include "json/reference/sax_reference.h"

namespace {

// Adjacent raw literals join into one line of JSON. The 19-digit timestamp lies above 2^53, so a
// double could not hold it exactly.
std::string placeOrderAnswer() {
  return R"({"type":"place_order","request_id":"req-1042","data":{"order_id":1042,"status":"open",)"
         R"("filled":0,"remaining":0.1,"message":"order resting"},"timestamp":1766219000123456789})";
}

std::string getOrdersAnswer() {
  std::string text = R"({"type":"get_orders","request_id":"req-7","data":{"orders":[)";
  // The i-th order gets id 1000 + i and price 50000 + 25i with the literal ".5" appended, so
  // prices run from 50000.5 to 50475.5; even i are buys, odd i sells.
  for (int i = 0; i < 20; ++i) {
    if (i > 0) text += ',';
    text += R"({"order_id":)" + std::to_string(1000 + i) + R"(,"symbol":"BTC-USD","side":")" +
            (i % 2 ? "sell" : "buy") + R"(","type":"limit","price":)" + std::to_string(50000 + i * 25) +
            R"(.5,"size":0.25,"filled":0.05})";
  }
  return text + "]}}";
}

std::string bookPush() {
  // Bids step down from 49990.25 to 49900.25 and asks up from 50010.25 to 50100.25, best level
  // first, with counts 1 to 10.
  auto levels = [](int base, int step) {
    std::string out = "[";
    for (int i = 0; i < 10; ++i) {
      if (i > 0) out += ',';
      out +=
          R"({"price":)" + std::to_string(base + i * step) + R"(.25,"size":1.5,"count":)" + std::to_string(i + 1) + "}";
    }
    return out + "]";
  };
  return R"({"type":"orderbook_update","data":{"symbol":"BTC-USD","bids":)" + levels(49990, -10) + R"(,"asks":)" +
         levels(50010, 10) + R"(,"timestamp":1766219000123456789}})";
}

template <class Decode>
void run(benchmark::State& state, const std::string& text, Decode decode) {
  // The text is built before this loop starts, so only decoding and the check of its result are
  // timed.
  for (auto _ : state) {
    auto result = decode(text);
    // A failed decode marks the benchmark as an error, so the time of a quick rejection is not
    // reported as a decoding speed. The call does not leave the body; the loop ends afterwards.
    if (!result.ok()) state.SkipWithError(result.error().message.c_str());
    // Without this the compiler could drop a decode whose result nobody reads.
    benchmark::DoNotOptimize(result);
  }
  // Total bytes decoded, from which the library reports throughput; that makes answers of
  // different lengths comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Each lambda has a type of its own, so run is instantiated once per decoder and calls it
// directly, not through a function pointer.
auto reader = [](const std::string& text) { return json::decodeEnvelope(text); };
auto nlohmannSax = [](const std::string& text) { return json::reference::decodeEnvelope(text); };
auto readerParse = [](const std::string& text) { return json::parseFirst(text); };
auto nlohmannParse = [](const std::string& text) { return json::reference::parseFirst(text); };

void BM_EnvelopePlaceOrder(benchmark::State& s) {
  run(s, placeOrderAnswer(), reader);
}
void BM_EnvelopePlaceOrderNlohmann(benchmark::State& s) {
  run(s, placeOrderAnswer(), nlohmannSax);
}
void BM_EnvelopeGetOrders20(benchmark::State& s) {
  run(s, getOrdersAnswer(), reader);
}
void BM_EnvelopeGetOrders20Nlohmann(benchmark::State& s) {
  run(s, getOrdersAnswer(), nlohmannSax);
}
void BM_EnvelopeBookPush(benchmark::State& s) {
  run(s, bookPush(), reader);
}
void BM_EnvelopeBookPushNlohmann(benchmark::State& s) {
  run(s, bookPush(), nlohmannSax);
}
void BM_ParseFirstPlaceOrder(benchmark::State& s) {
  run(s, placeOrderAnswer(), readerParse);
}
void BM_ParseFirstPlaceOrderNlohmann(benchmark::State& s) {
  run(s, placeOrderAnswer(), nlohmannParse);
}
void BM_ParseFirstGetOrders20(benchmark::State& s) {
  run(s, getOrdersAnswer(), readerParse);
}
void BM_ParseFirstGetOrders20Nlohmann(benchmark::State& s) {
  run(s, getOrdersAnswer(), nlohmannParse);
}

BENCHMARK(BM_EnvelopePlaceOrder);
BENCHMARK(BM_EnvelopePlaceOrderNlohmann);
BENCHMARK(BM_EnvelopeGetOrders20);
BENCHMARK(BM_EnvelopeGetOrders20Nlohmann);
BENCHMARK(BM_EnvelopeBookPush);
BENCHMARK(BM_EnvelopeBookPushNlohmann);
BENCHMARK(BM_ParseFirstPlaceOrder);
BENCHMARK(BM_ParseFirstPlaceOrderNlohmann);
BENCHMARK(BM_ParseFirstGetOrders20);
BENCHMARK(BM_ParseFirstGetOrders20Nlohmann);

}  // namespace

BENCHMARK_MAIN();
