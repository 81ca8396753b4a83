/*
 * Compares the table of limits in the README with the limits compiled into the node, in both
 * directions. readmeLimits cuts the table into name and value texts, valueOf turns a value text
 * into a number in base units (bytes, milliseconds or a plain count), and the test looks up each
 * name in a map built from NodeLimits and Engine. A renamed, added, dropped or changed limit makes
 * the test fail until both sides agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "node/engine/engine.h"
#include "node/limits.h"

namespace {

std::string trim(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  // Text that is empty or all spaces has no start, and substr would throw on npos.
  return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// The README's table of limits: limit -> value, as written.
std::map<std::string, std::string> readmeLimits() {
  std::ifstream readme(VO_README);
  std::map<std::string, std::string> rows;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| limit | value | beyond it |") {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    // The first line without a leading pipe ends the table, so later tables in the README are not
    // read.
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    // Dropping the leading pipe makes the limit's name cell 0: "| a | 10 s | b |" gives "a", "10
    // s", "b".
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trim(cell));
    if (cells.size() >= 2) rows[cells[0]] = cells[1];
  }
  return rows;
}

// "10^10", "100,000", "64 MiB", "16 KiB", "65,535 bytes", "10 s" (in ms).
std::optional<double> valueOf(const std::string& text) {
  if (text.rfind("10^", 0) == 0) return std::pow(10.0, std::stod(text.substr(3)));
  std::string digits;
  size_t i = 0;
  // Commas are skipped as thousands separators: "65,535 bytes" leaves the digits 65535 and the
  // unit "bytes".
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ','); ++i) {
    if (text[i] != ',') digits += text[i];
  }
  if (digits.empty()) return std::nullopt;
  // "64 MiB" becomes 64 * 1048576 = 67108864, and "10 s" becomes 10000, to match ms() below.
  const std::map<std::string, double> units = {{"", 1}, {"bytes", 1}, {"KiB", 1 << 10}, {"MiB", 1 << 20}, {"s", 1000}};
  auto unit = units.find(trim(text.substr(i)));
  // An unknown unit gives no value, so the test fails on it instead of comparing a wrongly scaled
  // number.
  if (unit == units.end()) return std::nullopt;
  return std::stod(digits) * unit->second;
}

double ms(std::chrono::milliseconds duration) {
  return static_cast<double>(duration.count());
}

// The table users read is the node's own: every row names a limit the
// node has, with the value it uses.
TEST(NodeLimits, ReadmeTableIsTheNodes) {
  const node::NodeLimits limits;
  const std::map<std::string, double> expected = {
      {"price of a limit order", node::engine::Engine::kMaxPrice},
      {"size of an order, a multiple of 10^-8", node::engine::Engine::kMaxSize},
      {"open (resting) orders of one user", limits.maxOpenOrdersPerUser},
      {"resting orders of all users together", limits.maxRestingOrders},
      {"users holding resting orders", limits.maxRestingUsers},
      {"trades kept per market, for GetTrades", limits.tradeHistory},
      {"filled and cancelled orders still shown", limits.finishedOrderHistory},
      {"orders in one gRPC GetOrders answer", limits.maxOrdersPerAnswer},
      {"bytes of gRPC answers (GetOrders, GetOrderBook, GetTrades) and stream messages not yet sent, all clients "
       "together",
       limits.unsentAnswerBytes},
      {"weight of one open gRPC stream in that budget", limits.grpcStreamWeight},
      {"updates queued for one gRPC stream", limits.streamQueueLimit},
      {"concurrent calls and streams on one HTTP/2 connection (advertised)", limits.maxConcurrentStreams},
      {"inbound gRPC message", limits.maxGrpcMessageSize},
      {"unwritten bytes of one WebSocket connection (answers and pushes)", limits.pauseReadingAt},
      {"order-book pushes unread by one WebSocket connection", limits.pushQueueLimit},
      {"unwritten bytes of all WebSocket connections together", limits.unwrittenBudget},
      {"inbound WebSocket message", limits.maxMessageSize},
      {"WebSocket handshake", ms(limits.handshakeTimeout)},
      {"WebSocket closing handshake", ms(limits.closeGrace)},
      {"line of a `-seed` file", limits.maxSeedLine},
  };
  const auto rows = readmeLimits();
  // An unreadable README or a reworded header line gives no rows; stopping here reports that once.
  ASSERT_FALSE(rows.empty()) << "no table of limits in " << VO_README;
  for (const auto& [limit, text] : rows) {
    auto value = valueOf(text);
    ASSERT_TRUE(value) << limit << ": value not understood: " << text;
    auto it = expected.find(limit);
    ASSERT_NE(it, expected.end()) << "README names a limit the node does not have: " << limit;
    // Exact comparison works because whole numbers up to 2^53 have an exact double.
    EXPECT_EQ(*value, it->second) << limit;
  }
  for (const auto& [limit, value] : expected) EXPECT_EQ(rows.count(limit), 1u) << "missing from README: " << limit;
}

}  // namespace
