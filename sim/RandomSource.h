#pragma once
// The rain's random source: unbiased integer draws over closed ranges, and real draws over closed
// ranges built from one integer draw (both ends possible). Seeded from the operating system's
// entropy, or from a seed the user gave so that a run can be repeated; tests replace every
// integer draw with a script to see which draw feeds which field.
// The engine is PCG: a frame makes several hundred draws, and the Mersenne Twister took about
// three times as long for each.
#include <cstdint>
#include <functional>
#include <pcg_random.hpp>
#include <random>

// A repeatable start: the user's seed, and which of the process's sources (one per view) this is.
struct RandomSeed {
  std::uint64_t value = 0;
  std::uint64_t stream = 0;
};

class RandomSource {
 public:
  // Answers one integer draw in lo...hi (closed); must return a value in that range.
  using Script = std::function<std::int64_t(std::int64_t lo, std::int64_t hi)>;

  RandomSource();
  // The same draws for the same seed and stream, whatever the machine's entropy; any other
  // pair gives draws of its own.
  explicit RandomSource(RandomSeed seed);
  std::int64_t uniformInt(std::int64_t lo, std::int64_t hi);
  // a + (b - a) * r / 2^53 for r in 0...2^53, exactly b at the top.
  double uniformReal(double a, double b);
  // a + (b - a) * r / 2^24 for r in 0...2^24, in 32-bit arithmetic, exactly b at the top.
  float uniformFloat(float a, float b);
  void setScript(Script script) { script_ = std::move(script); }

 private:
  pcg64 engine_;
  Script script_;
};
