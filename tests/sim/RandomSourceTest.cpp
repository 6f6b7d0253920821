#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "sim/RandomSource.h"

namespace {

// Each of five values should come up about 4000 times in 20000 draws; the bounds sit more than
// six standard deviations (about 57) away, so only a biased or shifted range fails them.
TEST(RandomSource, IntegerDrawsCoverTheirClosedRangeEvenly) {
  RandomSource source;
  std::array<int, 5> counts{};
  for (int k = 0; k < 20000; ++k) {
    const std::int64_t value = source.uniformInt(-2, 2);
    ASSERT_GE(value, -2);
    ASSERT_LE(value, 2);
    ++counts[static_cast<std::size_t>(value + 2)];
  }
  for (int count : counts) {
    EXPECT_GT(count, 3650);
    EXPECT_LT(count, 4350);
  }
}

TEST(RandomSource, RealDrawsStayInsideTheirClosedRange) {
  RandomSource source;
  for (int k = 0; k < 10000; ++k) {
    const double real = source.uniformReal(0.2, 2.5);
    ASSERT_TRUE(real >= 0.2 && real <= 2.5) << real;
    const float small = source.uniformFloat(0.72f, 1.2f);
    ASSERT_TRUE(small >= 0.72f && small <= 1.2f) << small;
  }
}

TEST(RandomSource, EverySourceIsSeededAfresh) {
  RandomSource first;
  RandomSource second;
  int same = 0;
  for (int k = 0; k < 8; ++k) same += first.uniformInt(0, INT64_MAX) == second.uniformInt(0, INT64_MAX);
  EXPECT_EQ(same, 0);
}

}  // namespace
