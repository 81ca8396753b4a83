#pragma once

#include <cmath>
#include <cstdint>

namespace node::engine {

// Sizes and prices travel as doubles but are kept as whole numbers of 1e-8:
// partial fills never leave floating dust behind, and prices that print
// alike (0.1 + 0.2 and 0.3) are one level. A price is at most 1e10, 1e18
// ticks, so Ticks fits in 64 bits; totals of sizes (level sizes,
// positions) can exceed 64 bits after many large orders, hence Wide.
using Qty = int64_t;
using Ticks = int64_t;
using Wide = __int128;

inline constexpr double kUnitsPerSize = 1e8;

// The double nearest to units * 1e-8, so that a number that came in as the
// double of a decimal with at most 8 places goes out as that same double.
// Beyond 2^53 units the count itself would round on its way to a double;
// there the whole part is exact and the fraction rounds once more, which
// cannot cross a midpoint between doubles (those lie at least 1e-14 from
// any multiple of 1e-8).
// Prices and most totals stay in 64 bits: 128-bit division and conversion
// to double are library calls, which the compiler may even hoist out of a
// loop onto the path that needs neither.
template <class Units>
double toDecimal(Units units) {
  constexpr Units kExact = Units{1} << 53;
  if (units < kExact && units > -kExact) return static_cast<double>(static_cast<int64_t>(units)) / kUnitsPerSize;
  constexpr Units kPerWhole = 100'000'000;
  return static_cast<double>(units / kPerWhole) + static_cast<double>(units % kPerWhole) / kUnitsPerSize;
}

inline double toSize(Wide units) {
  if (units <= INT64_MAX && units >= INT64_MIN) return toDecimal(static_cast<int64_t>(units));
  return toDecimal(units);
}

inline double toPrice(Ticks ticks) {
  return toDecimal(ticks);
}

enum class QtyError { None, NotFinite, NotPositive, TooLarge, OffStep };

// Converts a number in [1e-8, max] (max at most 1e10) that is a multiple of
// 1e-8, up to the rounding of the double it came in, into units of 1e-8.
// The product with 1e8 is taken exactly, so the nearest unit is found even
// where the rounded product is not; no library call, this runs per order.
inline QtyError toUnits(double value, double max, int64_t& units) {
  if (!std::isfinite(value)) return QtyError::NotFinite;
  if (value <= 0) return QtyError::NotPositive;
  if (value > max) return QtyError::TooLarge;
  // What rounding the product dropped (Dekker): 1e8 has 19 significant
  // bits and each half of the split value at most 26, so both partial
  // products and their difference from the rounded one are exact.
  double scaled = value * kUnitsPerSize;
  // Most numbers land on a whole unit: below 2^52 the rounded product is
  // then within half a unit of the exact one, so that unit is the nearest.
  if (scaled >= 1 && scaled < 0x1p52 && scaled == static_cast<double>(static_cast<int64_t>(scaled))) {
    units = static_cast<int64_t>(scaled);
    return QtyError::None;
  }
  double split = 134217729.0 * value;
  double high = split - (split - value);
  double low = value - high;
  double dropped = (high * kUnitsPerSize - scaled) + low * kUnitsPerSize;
  // scaled < 2^63: its integer part is exact, and so is the fraction.
  int64_t whole = static_cast<int64_t>(scaled);
  double off = (scaled - static_cast<double>(whole)) + dropped;
  // Beyond 2^53 the rounded product is off by up to half its spacing (64
  // units at 1e18), more than a double can step by near it: the nearest
  // unit is counted in integers. Shifted positive, truncation rounds down.
  int64_t step = static_cast<int64_t>(off + 128.5) - 128;
  off -= static_cast<double>(step);
  int64_t nearest = whole + step;
  // A double of a multiple lies within half its own spacing of it, at most
  // scaled * 2^-53 units; twice that, and a millionth of a unit for the
  // arithmetic of small numbers, is still a multiple.
  if (nearest < 1 || std::abs(off) > 1e-6 + scaled * 0x1p-52) return QtyError::OffStep;
  units = nearest;
  return QtyError::None;
}

}  // namespace node::engine
