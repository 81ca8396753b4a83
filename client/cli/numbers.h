#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace client::cli {

// Price and size as the trader writes them: decimal with optional point,
// exponent and digit-separating underscores; hexadecimal with a mandatory
// p exponent; inf, infinity and nan in any letter case. The text must be
// the number as a whole. A finite text whose value overflows a double is
// refused; one that underflows gives the nearest double (0 or subnormal).
std::optional<double> parseNumber(std::string_view text);

// An order id: decimal digits only, at most the largest unsigned 64-bit value.
std::optional<uint64_t> parseOrderId(std::string_view text);

}  // namespace client::cli
