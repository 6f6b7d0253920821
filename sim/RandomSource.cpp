/*
 * Both real draws are made from uniformInt, so a script that is set steers them as well, while
 * unscripted draws advance the one engine.
 */
#include "sim/RandomSource.h"

#include <cassert>

namespace {
constexpr std::int64_t kReal64Steps = std::int64_t{1} << 53;
// A float holds integers exactly up to 2^24, so the cast of r never rounds.
constexpr std::int64_t kReal32Steps = std::int64_t{1} << 24;
}  // namespace

// Every word of the engine's state and stream comes from the operating system's entropy.
RandomSource::RandomSource() : engine_(pcg_extras::seed_seq_from<std::random_device>{}) {}

std::int64_t RandomSource::uniformInt(std::int64_t lo, std::int64_t hi) {
  assert(lo <= hi && "a draw needs a non-empty range");
  if (script_) {
    const std::int64_t value = script_(lo, hi);
    assert(value >= lo && value <= hi && "a scripted draw must lie in the range asked for");
    return value;
  }
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(engine_);
}

double RandomSource::uniformReal(double a, double b) {
  const std::int64_t r = uniformInt(0, kReal64Steps);
  // The top step returns b itself, as a + (b - a) can round to a neighbour of b.
  if (r == kReal64Steps) return b;
  return a + (b - a) * static_cast<double>(r) / static_cast<double>(kReal64Steps);
}

float RandomSource::uniformFloat(float a, float b) {
  const std::int64_t r = uniformInt(0, kReal32Steps);
  if (r == kReal32Steps) return b;
  return a + (b - a) * static_cast<float>(r) / static_cast<float>(kReal32Steps);
}
