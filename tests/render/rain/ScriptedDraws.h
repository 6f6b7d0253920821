#pragma once
// Answers and records every integer draw of a renderer's random source, so a test can say
// which draw feeds which field. Real draws show up as draws in 0...2^53 or 0...2^24.
#include <cmath>
#include <cstdint>
#include <deque>
#include <ostream>
#include <vector>

#include "sim/RandomSource.h"

namespace simtest {

constexpr std::int64_t kReal64Top = std::int64_t{1} << 53;
constexpr std::int64_t kReal32Top = std::int64_t{1} << 24;
// Answers meaning "the lowest" / "the highest" value of whatever range is asked for.
constexpr std::int64_t kLow = INT64_MIN;
constexpr std::int64_t kHigh = INT64_MAX;

// The integer draw behind a 64-bit real draw that lands at `fraction` of its range.
inline std::int64_t real64(double fraction) { return std::llround(fraction * static_cast<double>(kReal64Top)); }

struct Draw {
  std::int64_t lo;
  std::int64_t hi;
  bool operator==(const Draw&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Draw& d) { return out << "(" << d.lo << ", " << d.hi << ")"; }

inline const Draw kReal64{0, kReal64Top};
inline const Draw kReal32{0, kReal32Top};

class ScriptedDraws {
 public:
  // Queued answers are used first, in order; after them every draw gets `fallback`.
  explicit ScriptedDraws(RandomSource& source, std::int64_t fallback = kLow) : source_(source), fallback_(fallback) {
    source_.setScript([this](std::int64_t lo, std::int64_t hi) {
      seen.push_back({lo, hi});
      std::int64_t answer = fallback_;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      if (answer == kLow) return lo;
      if (answer == kHigh) return hi;
      return answer;
    });
  }
  ~ScriptedDraws() { source_.setScript({}); }
  ScriptedDraws(const ScriptedDraws&) = delete;
  ScriptedDraws& operator=(const ScriptedDraws&) = delete;

  std::deque<std::int64_t> answers;
  std::vector<Draw> seen;

 private:
  RandomSource& source_;
  std::int64_t fallback_;
};

}  // namespace simtest
