/*
 * Builds the lines of the verbose log and the phrases that go into them. logLine stamps a line
 * with the current UTC time and passes each of the four texts it is given through appendShown, so
 * the newline it adds last is the only one in the line. orderText and placeOutcome escape nothing
 * themselves and rely on that step.
 */
#include "node/log/request_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/output.h"

namespace node::log {
namespace {

void appendShown(std::string& out, std::string_view text) {
  for (char c : text) {
    // Without the cast, where char is signed, a byte such as 0xc3 would widen to a negative int
    // and print as ffffffc3.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
      continue;
    }
    // Holds a backslash, x, two hex digits and the terminating zero: a newline becomes \x0a.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
  }
}

std::string number(double value) {
  char text[32];
  // Fifteen significant digits show 0.1 as 0.1, where seventeen would give 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

std::string utcText(int64_t nanos) {
  std::time_t seconds = static_cast<std::time_t>(nanos / 1'000'000'000);
  // Cut, not rounded: 1'234'567'890 ns is 1234 ms, which leaves 234 beside second 1.
  int millis = static_cast<int>((nanos / 1'000'000) % 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return text;
}

std::string logLine(std::string_view origin, std::string_view user, std::string_view request,
                    std::string_view outcome) {
  int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string line = utcText(now);
  line += ' ';
  appendShown(line, origin);
  line += " user=";
  appendShown(line, user);
  line += ' ';
  appendShown(line, request);
  line += " -> ";
  appendShown(line, outcome);
  line += '\n';
  return line;
}

void writeLogLine(std::string_view origin, std::string_view user, std::string_view request, std::string_view outcome) {
  base::writeErr(logLine(origin, user, request, outcome));
}

std::string orderText(const engine::OrderRequest& order) {
  std::string text = order.symbol + " " + engine::sideName(order.side) + " " + engine::orderTypeName(order.type);
  if (order.type != engine::OrderType::Market) text += " price=" + number(order.price);
  text += " size=" + number(order.size);
  // Gtc goes unnamed, so a text without a time in force means Gtc.
  if (order.tif != engine::TimeInForce::Gtc) text += std::string(" ") + engine::timeInForceName(order.tif);
  if (order.postOnly) text += " post-only";
  if (order.reduceOnly) text += " reduce-only";
  return text;
}

std::string placeOutcome(const engine::PlaceResult& result) {
  if (result.status == engine::OrderStatus::Rejected) return "refused: " + result.message;
  return "order " + std::to_string(result.orderId) + " " + engine::orderStatusName(result.status);
}

}  // namespace node::log
