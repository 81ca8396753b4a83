#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace client::core {

struct Order {
  std::string symbol;
  std::string side;
  std::string type;
  double price = 0;
  double size = 0;
};

struct Position {
  std::string symbol;
  double size = 0;
  double entryPrice = 0;
  double markPrice = 0;
  double pnl = 0;
};

struct OrderResponse {
  uint64_t orderId = 0;
  std::string status;
  std::string message;
  std::string error;  // left out of the JSON form when empty
};

// Absent (nullopt) and empty are different: absent prints as null.
template <class T>
using List = std::optional<std::vector<T>>;

json::Value toJson(const Order& order);
json::Value toJson(const Position& position);
json::Value toJson(const OrderResponse& response);
// The indented JSON of toJson(response), byte for byte, written straight
// out: its form is fixed and always encodes.
std::string indentedJson(const OrderResponse& response);
json::Value toJson(const List<Order>& orders);
json::Value toJson(const List<Position>& positions);

}  // namespace client::core
