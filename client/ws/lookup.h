#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace client::ws {

// The member's text; empty when missing or of another kind.
std::string getString(const json::Object& object, std::string_view key);
// The member's number; 0 when missing or of another kind (a number written
// as a text included).
double getFloat(const json::Object& object, std::string_view key);

// Truncates toward zero; negative gives 0, 2^64 and above the largest id.
uint64_t orderIdFromDouble(double value);

}  // namespace client::ws
