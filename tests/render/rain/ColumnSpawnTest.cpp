/*
 * Feeds scripted answers to the renderer's random source, then checks both the ranges newColumn
 * asks for and the column it builds. The order of draws is part of what is tested: depth, length,
 * wait, sometimes an extra wait, head, speed, then the glyphs and the stat values row by row.
 * Queued answers are used up in that order, and a fallback value answers the draws after them.
 * Depth has no field checked here; it shows through brightness and size.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "tests/render/rain/ScriptedDraws.h"
#include "tests/render/rain/SimFixtures.h"

namespace {
using namespace simtest;

TEST(ColumnSpawn, InitialColumnDrawsInOrderAndEachDrawFeedsItsField) {
  auto r = simRenderer(4);
  ScriptedDraws draws(TA::random(*r));
  draws.answers = {kReal32Top / 4,  // depth 0.25
                   7,               // length
                   real64(0.5),     // wait
                   2,               // head
                   real64(0.25),    // speed
                   10,
                   20,
                   30,
                   40,  // glyphs, row 0 first
                   kHigh,
                   kLow,
                   kReal32Top / 2,
                   kLow};  // stat, row 0 first
  const Column c = TA::newColumn(*r, true);

  // With four rows the length comes from 5 to 8 and the initial head from 0 to half the rows, here
  // 2.
  const std::vector<Draw> expected = {kReal32, {5, 8},  kReal64, {0, 2},  kReal64, {0, 76}, {0, 76},
                                      {0, 76}, {0, 76}, kReal32, kReal32, kReal32, kReal32};
  EXPECT_EQ(draws.seen, expected);
  EXPECT_EQ(c.length, 7);
  // The power of 1.7 favours short waits: a draw of 0.5 gives about 2.77 of the longest 9.
  EXPECT_DOUBLE_EQ(c.delay, std::pow(0.5, 1.7) * 9.0);
  // The drawn 2 is negated, so the column starts two rows before row 0.
  EXPECT_EQ(c.head, -2.0);
  EXPECT_DOUBLE_EQ(c.speed, 5.0 + 17.0 * 0.25);
  EXPECT_EQ(c.glyph, (std::vector<std::int64_t>{10, 20, 30, 40}));
  EXPECT_EQ(c.lit, (std::vector<float>{0, 0, 0, 0}));
  ASSERT_EQ(c.stat.size(), 4u);
  EXPECT_EQ(c.stat[0], 1.2f);
  EXPECT_EQ(c.stat[1], 0.72f);
  // Stat runs from 0.72 to 1.2, so a draw of half gives 0.72 + 0.48 * 0.5 = 0.96.
  EXPECT_FLOAT_EQ(c.stat[2], 0.96f);
  EXPECT_EQ(c.stat[3], 0.72f);
  // Depth 0.25 gives a brightness of 0.32 + 0.68 * 0.25 = 0.49 and a scale of 0.68 + 0.44 * 0.25 =
  // 0.79.
  EXPECT_FLOAT_EQ(c.bright, 0.49f);
  EXPECT_FLOAT_EQ(c.scale, 0.79f);
  EXPECT_EQ(c.lastHead, INT64_MIN);
  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.modeTime, 0.0);
  EXPECT_FALSE(c.msg.has_value());
  EXPECT_EQ(c.msgPos, 0);
  EXPECT_FALSE(c.msgLock);
}

// The extra wait is drawn only when q falls below (1 - density) * 0.5 + 0.2.
TEST(ColumnSpawn, RespawnDrawsTheExtraWaitOnlyBelowItsProbability) {
  struct Case {
    double density;
    double q;
    bool extra;
  };
  // The limit is 0.2 at density 1 and 0.8 * 0.5 + 0.2 = 0.6 at density 0.2; each q lies 0.01 to
  // one side of it.
  const Case cases[] = {{1.0, 0.19, true}, {1.0, 0.21, false}, {0.2, 0.59, true}, {0.2, 0.61, false}};
  for (const auto& [density, q, extra] : cases) {
    SCOPED_TRACE(testing::Message() << "density " << density << ", q " << q);
    auto r = simRenderer(2);
    TA::density(*r) = density;
    ScriptedDraws draws(TA::random(*r));
    draws.answers = {kLow, kLow, real64(0.5), real64(q)};
    // This draw comes between q and the head, so a wrong decision about it would hand every later
    // answer to the wrong field.
    if (extra) draws.answers.push_back(real64(0.5));
    draws.answers.insert(draws.answers.end(), {3, kLow});  // head, speed
    const Column c = TA::newColumn(*r, false);

    std::vector<Draw> expected = {kReal32, {5, 8}, kReal64, kReal64};
    if (extra) expected.push_back(kReal64);
    // A respawned head is drawn from 0 to 5 whatever the number of rows, unlike the initial one.
    expected.insert(expected.end(), {{0, 5}, kReal64, {0, 76}, {0, 76}, kReal32, kReal32});
    EXPECT_EQ(draws.seen, expected);
    const double inv = 1.0 / density;
    // The plain wait runs from 0.2 to 2.5 and the extra one from 2 to 6, so draws of half give
    // 1.35 and 4, both divided by the density.
    EXPECT_DOUBLE_EQ(c.delay, inv * 1.35 + (extra ? inv * 4.0 : 0.0));
    EXPECT_EQ(c.head, -3.0);
  }
}

// Draws answered at the ends of their ranges give the exact extremes of every field.
TEST(ColumnSpawn, RangesAtTheExtremesOfEveryDraw) {
  struct Grid {
    std::int64_t rows, minLen, maxLen, highestInitialHead;
  };
  // Lengths keep the range 5 to 8 on small grids and grow with the rows on tall ones; the initial
  // head reaches half the rows rounded down, so 7 rows give 3. Zero rows must still give a valid
  // column with empty row vectors.
  const Grid grids[] = {{0, 5, 8, 0}, {1, 5, 8, 0}, {7, 5, 8, 3}, {20, 5, 21, 10}, {40, 6, 42, 20}, {60, 10, 63, 30}};
  struct Wait {
    double density, initialLongest, respawnShortest, respawnLongestPlain, respawnLongest;
  };
  // Waits scale with 1 / density, so the second row is five times the first.
  const Wait waits[] = {{1.0, 9.0, 2.2, 2.5, 8.5}, {0.2, 45.0, 11.0, 12.5, 42.5}};

  for (const auto& grid : grids) {
    for (const auto& wait : waits) {
      SCOPED_TRACE(testing::Message() << "rows " << grid.rows << ", density " << wait.density);
      auto r = simRenderer(grid.rows);
      TA::density(*r) = wait.density;
      auto spawn = [&](bool initial, std::int64_t fallback, std::deque<std::int64_t> answers = {}) {
        ScriptedDraws draws(TA::random(*r), fallback);
        draws.answers = std::move(answers);
        return TA::newColumn(*r, initial);
      };

      const Column initialLow = spawn(true, kLow);
      EXPECT_EQ(initialLow.length, grid.minLen);
      EXPECT_EQ(initialLow.delay, 0.0);  // starts active
      EXPECT_EQ(initialLow.head, 0.0);
      EXPECT_DOUBLE_EQ(initialLow.speed, 5.0);
      EXPECT_EQ(std::ssize(initialLow.glyph), grid.rows);
      EXPECT_EQ(std::ssize(initialLow.lit), grid.rows);
      EXPECT_EQ(std::ssize(initialLow.stat), grid.rows);
      for (float stat : initialLow.stat) EXPECT_EQ(stat, 0.72f);
      EXPECT_EQ(initialLow.bright, 0.32f);
      EXPECT_EQ(initialLow.scale, 0.68f);

      const Column initialHigh = spawn(true, kHigh);
      EXPECT_EQ(initialHigh.length, grid.maxLen);
      EXPECT_DOUBLE_EQ(initialHigh.delay, wait.initialLongest);
      EXPECT_EQ(initialHigh.head, -static_cast<double>(grid.highestInitialHead));
      EXPECT_DOUBLE_EQ(initialHigh.speed, 22.0);
      for (auto glyph : initialHigh.glyph) EXPECT_EQ(glyph, 76);
      for (float stat : initialHigh.stat) EXPECT_EQ(stat, 1.2f);
      EXPECT_EQ(initialHigh.bright, 1.0f);
      EXPECT_EQ(initialHigh.scale, 1.12f);

      // The low fallback also answers q, so even the shortest respawn includes the extra wait: 0.2
      // + 2 = 2.2 at density 1.
      EXPECT_DOUBLE_EQ(spawn(false, kLow).delay, wait.respawnShortest);
      const Column respawnHigh = spawn(false, kHigh);
      // A high q leaves the extra wait out, so the longest plain wait stands alone.
      EXPECT_DOUBLE_EQ(respawnHigh.delay, wait.respawnLongestPlain);
      EXPECT_EQ(respawnHigh.head, -5.0);
      // Depth, length and wait are high, the low q asks for the extra wait, and the fallback makes
      // that one longest too: 2.5 + 6 = 8.5 at density 1.
      EXPECT_DOUBLE_EQ(spawn(false, kHigh, {kHigh, kHigh, kHigh, kLow}).delay, wait.respawnLongest);
    }
  }
}

TEST(ColumnSpawn, SpeedFollowsTheSpeedSetting) {
  auto r = simRenderer(10);
  // The setting multiplies the whole range, turning 5 to 22 into 0.5 to 2.2.
  TA::speedMul(*r) = 0.1;
  for (auto [fallback, speed] : {std::pair{kLow, 0.5}, std::pair{kHigh, 2.2}}) {
    ScriptedDraws draws(TA::random(*r), fallback);
    EXPECT_DOUBLE_EQ(TA::newColumn(*r, false).speed, speed);
  }
}

// Brightness and size are rounded to 32 bits after the product and again after the sum,
// never fused into one rounding.
TEST(ColumnSpawn, DepthFactorsRoundProductThenSum) {
  // Without rows a column draws no glyphs or stat values, which keeps the long sweep cheap.
  auto r = simRenderer(0);
  int fusedWouldDiffer = 0;
  for (std::int64_t step = 1; step < kReal32Top; step += 9973) {
    ScriptedDraws draws(TA::random(*r));
    draws.answers = {step};
    const Column c = TA::newColumn(*r, true);
    const float d = static_cast<float>(step) / static_cast<float>(kReal32Top);
    // volatile stores the product as a 32-bit value, so the compiler cannot fuse it with the
    // addition in the comparison below.
    volatile float brightProduct = 0.68f * d;
    volatile float scaleProduct = 0.44f * d;
    ASSERT_EQ(c.bright, brightProduct + 0.32f) << "d " << d;
    ASSERT_EQ(c.scale, scaleProduct + 0.68f) << "d " << d;
    if (std::fma(0.68f, d, 0.32f) != c.bright) ++fusedWouldDiffer;
  }
  // The sample must include depths where a fused multiply-add would have given another value.
  EXPECT_GT(fusedWouldDiffer, 0);
}

}  // namespace
