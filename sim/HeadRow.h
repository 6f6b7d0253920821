#pragma once
// The grid row a fractional head lies in. Speed has no upper bound, so a head can grow past what
// a 64-bit integer holds (or become NaN from 0 × infinity); such heads count as far below the
// grid, where the column respawns, instead of overflowing the conversion.
#include <cmath>
#include <cstdint>

inline std::int64_t headRowOf(double head) {
  constexpr double kFarBelow = 4611686018427387904.0;  // 2^62: room left for row arithmetic
  const double row = std::floor(head);
  if (!(row < kFarBelow)) return static_cast<std::int64_t>(kFarBelow);
  if (row < -kFarBelow) return -static_cast<std::int64_t>(kFarBelow);
  return static_cast<std::int64_t>(row);
}
