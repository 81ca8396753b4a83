/*
 * Reads members of a parsed JSON object so that a missing key and a value of the wrong kind look
 * alike to the caller, and turns doubles into unsigned ids without an out-of-range cast.
 */
#include "client/ws/lookup.h"

#include <cmath>
#include <limits>

namespace client::ws {

std::string getString(const json::Object& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  const std::string* text = it->second.asString();
  return text ? *text : std::string();
}

double getFloat(const json::Object& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  const auto& storage = it->second.storage();
  if (const double* d = std::get_if<double>(&storage)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&storage)) return static_cast<double>(*i);
  if (const uint64_t* u = std::get_if<uint64_t>(&storage)) return static_cast<double>(*u);
  return 0;
}

uint64_t orderIdFromDouble(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // The literal is 2^64, exact as a double; casting it or more, infinity included, to uint64_t
  // would be undefined.
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

}  // namespace client::ws
