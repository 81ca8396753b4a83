#pragma once

#include <cmath>
#include <cstdint>

namespace engine {

// Sizes travel as doubles but are kept as whole numbers of 1e-8 so that
// partial fills never leave floating dust behind. Totals (level sizes,
// positions) can exceed 64 bits after many large orders, hence Wide.
using Qty = int64_t;
using Wide = __int128;

inline constexpr double kUnitsPerSize = 1e8;

inline double toSize(Wide units) {
  return static_cast<double>(units) / kUnitsPerSize;
}

enum class QtyError { None, NotFinite, NotPositive, TooLarge, OffStep };

// Converts a size in [1e-8, maxSize] that is a multiple of 1e-8 (up to the
// rounding of the double it came in) into units.
inline QtyError toUnits(double size, double maxSize, Qty& units) {
  if (!std::isfinite(size)) return QtyError::NotFinite;
  if (size <= 0) return QtyError::NotPositive;
  if (size > maxSize) return QtyError::TooLarge;
  double scaled = size * kUnitsPerSize;
  double whole = std::nearbyint(scaled);
  if (whole < 1 || std::abs(scaled - whole) > 1e-6 + scaled * 1e-15) return QtyError::OffStep;
  units = static_cast<Qty>(whole);
  return QtyError::None;
}

}  // namespace engine
