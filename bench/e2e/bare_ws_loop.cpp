// The floor for the shell over WebSocket: one connection, one thread, the
// same requests one at a time, each answer parsed with nlohmann::json.
#include <string>

#include "base/output.h"
#include "bench/e2e/clock.h"
#include "bench/e2e/flags.h"
#include "bench/e2e/order_mix.h"
#include "bench/e2e/ws_conn.h"

int main(int argc, char** argv) {
  bench::Flags flags(argc, argv, {"addr", "n"});
  const std::string addr = flags.text("addr", "127.0.0.1:8081");
  const int64_t count = flags.number("n", 10000);

  int64_t start = bench::nowNs();
  auto conn = bench::WsConn::open(addr);
  if (!conn) bench::fail("bare_ws_loop: " + conn.error().message);
  int64_t connected = bench::nowNs();
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t number = static_cast<uint64_t>(i) + 1;
    auto answer = (*conn)->roundTrip(bench::wsPlaceOrder(static_cast<uint64_t>(i), number));
    if (!answer) bench::fail("bare_ws_loop: " + answer.error().message);
    auto checked = bench::checkAnswer(*answer, "req-" + std::to_string(number));
    if (!checked) bench::fail("bare_ws_loop: " + checked.error().message);
  }
  int64_t end = bench::nowNs();
  base::writeOut("requests=" + std::to_string(count) + " connect_us=" + std::to_string((connected - start) / 1000) +
                 " loop_us=" + std::to_string((end - connected) / 1000) + "\n");
  base::exitNow(0);
}
