#include "sim/RandomSource.h"

#include <cassert>

namespace {
constexpr std::int64_t kReal64Steps = std::int64_t{1} << 53;
constexpr std::int64_t kReal32Steps = std::int64_t{1} << 24;
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// SplitMix64's finaliser: a bijection that spreads every bit of its input over the whole word.
constexpr std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Seed and stream are hashed into the whole state and the stream selector, so neighbouring
// seeds (0, 1, 2) and one seed's neighbouring streams start far apart, not on nearby states
// or related increments.
pcg64 seededEngine(RandomSeed seed) {
  const std::uint64_t key = mix(mix(seed.value + kGolden) ^ seed.stream);
  std::uint64_t words[4];
  for (std::uint64_t i = 0; i < 4; ++i) words[i] = mix(key + (i + 1) * kGolden);
  const auto wide = [](std::uint64_t high, std::uint64_t low) {
    return (static_cast<pcg_extras::pcg128_t>(high) << 64) | low;
  };
  return pcg64(wide(words[0], words[1]), wide(words[2], words[3]));
}
}  // namespace

// Every word of the engine's state and stream comes from the operating system's entropy.
RandomSource::RandomSource() : engine_(pcg_extras::seed_seq_from<std::random_device>{}) {}

RandomSource::RandomSource(RandomSeed seed) : engine_(seededEngine(seed)) {}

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
