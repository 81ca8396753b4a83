// The floor for a one-shot command over WebSocket: connect, greeting, one
// get_orders request, one answer.
#include <string>

#include "base/output.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"
#include "bench/e2e/ws_conn.h"

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"addr"});
  auto conn = bench::openWs(flags.text("addr", "127.0.0.1:8081"));
  if (!conn) bench::fail("bare_ws_once: " + conn.error().message);
  // The request_id written here is the one handed to checkAnswer below, so the two must change
  // together.
  auto answer = (*conn)->roundTrip("{\"request_id\":\"req-1\",\"type\":\"get_orders\"}\n");
  if (!answer) bench::fail("bare_ws_once: " + answer.error().message);
  auto checked = bench::checkAnswer(*answer, "req-1");
  if (!checked) bench::fail("bare_ws_once: " + checked.error().message);
  // The output ends in a newline whether or not the answer brought one. The empty test comes first
  // because back() on an empty string is undefined.
  if (answer->empty() || answer->back() != '\n') answer->push_back('\n');
  base::writeOut(*answer);
  base::exitNow(0);
}
