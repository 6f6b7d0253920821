#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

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

std::vector<std::int64_t> draws(RandomSource source, int count) {
  std::vector<std::int64_t> out;
  for (int k = 0; k < count; ++k) out.push_back(source.uniformInt(0, INT64_MAX));
  return out;
}

// Neighbouring seeds and streams are what users and the views of one run take; each must give
// draws of its own, not the same ones again or one stream a few draws further on.
TEST(RandomSource, ASeedAndStreamRepeatTheirDrawsAndEveryOtherPairHasItsOwn) {
  const RandomSeed base{.value = 7, .stream = 0};
  const std::vector<std::int64_t> first = draws(RandomSource(base), 4096);
  EXPECT_EQ(draws(RandomSource(base), 4096), first);
  const std::set<std::int64_t> seen(first.begin(), first.end());
  const RandomSeed others[] = {{6, 0}, {8, 0}, {7, 1}, {7, 2}, {0, 7}, {0, 0}, {UINT64_MAX, 0}, {7, UINT64_MAX}};
  for (const RandomSeed& other : others) {
    SCOPED_TRACE(testing::Message() << "seed " << other.value << " stream " << other.stream);
    int shared = 0;
    for (std::int64_t value : draws(RandomSource(other), 16)) shared += seen.count(value) > 0 ? 1 : 0;
    EXPECT_EQ(shared, 0);
  }
}

}  // namespace
