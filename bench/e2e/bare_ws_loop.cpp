// The floor for the shell over WebSocket: one connection, one thread, the
// same requests one at a time, each answer parsed with nlohmann::json.
//
// With -handoffs 2 the round trips run on a second thread instead, and
// every request and every answer crosses between the two threads through
// a mutex and a condition variable, as in a client with an I/O thread of
// its own: the difference to the plain loop is what those two hand-offs
// per request cost.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/output.h"
#include "bench/e2e/clock.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "bench/e2e/order_mix.h"
#include "bench/e2e/ws_conn.h"

namespace {

class Relay {
 public:
  explicit Relay(bench::WsConn& conn) : conn_(conn), thread_([this] { run(); }) {}
  ~Relay() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  base::Result<std::string> roundTrip(std::string request) {
    std::unique_lock lock(mutex_);
    request_ = std::move(request);
    answer_.reset();
    wake_.notify_all();
    wake_.wait(lock, [&] { return answer_.has_value(); });
    return std::move(*answer_);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || request_.has_value(); });
      if (stop_) return;
      std::string request = std::move(*request_);
      request_.reset();
      lock.unlock();
      auto answer = conn_.roundTrip(request);
      lock.lock();
      answer_.emplace(std::move(answer));
      wake_.notify_all();
    }
  }

  bench::WsConn& conn_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::string> request_;
  std::optional<base::Result<std::string>> answer_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"addr", "n", "handoffs"});
  const std::string addr = flags.text("addr", "127.0.0.1:8081");
  const int64_t count = flags.number("n", 10000);
  const int64_t handoffs = flags.number("handoffs", 0);
  if (handoffs != 0 && handoffs != 2) bench::fail("bare_ws_loop: -handoffs is 0 or 2");

  int64_t start = bench::nowNs();
  auto conn = bench::openWs(addr);
  if (!conn) bench::fail("bare_ws_loop: " + conn.error().message);
  std::optional<Relay> relay;
  if (handoffs == 2) relay.emplace(**conn);
  int64_t connected = bench::nowNs();
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t number = static_cast<uint64_t>(i) + 1;
    std::string request = bench::wsPlaceOrder(static_cast<uint64_t>(i), number);
    auto answer = relay ? relay->roundTrip(std::move(request)) : (*conn)->roundTrip(request);
    if (!answer) bench::fail("bare_ws_loop: " + answer.error().message);
    auto checked = bench::checkAnswer(*answer, "req-" + std::to_string(number));
    if (!checked) bench::fail("bare_ws_loop: " + checked.error().message);
  }
  int64_t end = bench::nowNs();
  base::writeOut("requests=" + std::to_string(count) + " connect_us=" + std::to_string((connected - start) / 1000) +
                 " loop_us=" + std::to_string((end - connected) / 1000) + "\n");
  base::exitNow(0);
}
