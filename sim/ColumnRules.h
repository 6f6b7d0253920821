#pragma once
// The rules a falling column follows, as plain functions of its values: modes and their rates,
// highlight decay, fall velocity, scrambles per update, and the arithmetic of a new column.
// The renderer draws the random values and applies these; all arithmetic is as written (the
// float steps round after each product and each sum).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

enum ColumnMode : std::int64_t { kNormal = 0, kBurst = 1, kHalt = 2, kGlitch = 3 };

// A highlight below this after decay goes dark.
inline constexpr float kLitCutoff = 0.02f;
// Per second: a message starting somewhere, a column changing mode.
inline constexpr double kMessageRate = 0.06;
inline constexpr double kModeRate = 0.12;
inline constexpr std::int64_t kMostMessageColumns = 2;
inline constexpr double kBurstFactor = 2.8;
inline constexpr std::int64_t kGlitchFactor = 6;
// The random range of a cell's static brightness.
inline constexpr float kStatLow = 0.72f, kStatHigh = 1.2f;

// The factor a highlight keeps over `dt` seconds with decay time `tau`.
inline float highlightDecayFactor(double dt, double tau) { return static_cast<float>(std::exp(-dt / tau)); }

inline void decayOne(float& value, float kf) {
  const float x = value * kf;
  value = x < kLitCutoff ? 0.0f : x;
}

// Highlights are never negative, so multiplying every entry, zeros included, gives the same
// result as touching only the lit ones. Blocks of a fixed width let the compiler turn the
// loop into vector code at -O2, where it leaves a loop of unknown length scalar.
inline void decayHighlights(std::vector<float>& lit, float kf) {
  constexpr std::size_t kBlock = 8;
  float* values = lit.data();
  const std::size_t count = lit.size();
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) decayOne(values[i + k], kf);
  }
  for (; i < count; ++i) decayOne(values[i], kf);
}

inline double velocity(std::int64_t mode, double speed) {
  if (mode == kBurst) return kBurstFactor * speed;
  if (mode == kHalt) return 0.0;
  return speed;
}

inline std::int64_t scramblesPerCall(std::int64_t length, std::int64_t mode) {
  const std::int64_t base = length <= 13 ? 1 : length / 14;
  return mode == kGlitch ? kGlitchFactor * base : base;
}

// The farthest scramble offset above the head row beyond the two rows never scrambled.
inline std::int64_t farthestScramble(std::int64_t length) { return std::max<std::int64_t>(length, 3) - 3; }

// A new column's length is drawn from this closed range.
inline std::int64_t shortestColumn(std::int64_t rows) { return std::max<std::int64_t>(5, rows / 6); }
inline std::int64_t longestColumn(std::int64_t rows) { return std::max<std::int64_t>(8, (rows * 21) / 20); }

// The first columns' wait from a uniform draw `u` in [0, 1]: the exponent favours short waits,
// so the screen fills quickly at start. `inverseDensity` is 1 / density.
inline double initialDelay(double inverseDensity, double u) { return inverseDensity * (std::pow(u, 1.7) * 9.0); }
// The chance that a respawned column waits longer: higher when the rain is sparser.
inline double extraDelayChance(double density) { return (1.0 - density) * 0.5 + 0.2; }

// One depth draw feeds both brightness and size, so a brighter column is also a larger one.
// Rounded after the product and again after the sum.
inline float depthBrightness(float depth) {
  const float product = 0.68f * depth;
  return product + 0.32f;
}
inline float depthScale(float depth) {
  const float product = 0.44f * depth;
  return product + 0.68f;
}

}  // namespace sim
