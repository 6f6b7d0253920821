#include <gtest/gtest.h>

#include <vector>

#include "sim/ColumnRules.h"

namespace {

// The decay runs in blocks of eight and a tail; every length around the block edges decays
// each entry exactly as one entry alone does, and drops what falls under the cutoff.
TEST(ColumnRules, HighlightDecayTreatsEveryEntryAlikeAcrossBlocksAndTail) {
  const float kf = sim::highlightDecayFactor(1.0 / 60.0, 0.28);
  for (std::size_t length = 0; length <= 17; ++length) {
    std::vector<float> lit(length);
    for (std::size_t i = 0; i < length; ++i) lit[i] = i % 3 == 0 ? 1.0f : (i % 3 == 1 ? 0.0205f : 0.0f);
    const std::vector<float> before = lit;
    sim::decayHighlights(lit, kf);
    for (std::size_t i = 0; i < length; ++i) {
      const float alone = before[i] * kf;
      EXPECT_EQ(lit[i], alone < sim::kLitCutoff ? 0.0f : alone) << "length " << length << ", entry " << i;
    }
  }
}

}  // namespace
