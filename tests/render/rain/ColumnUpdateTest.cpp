/*
 * Steps a bare renderer through single updates and compares column fields with values worked out
 * by hand. A test places its columns, sets the switches it needs and, where chance matters,
 * attaches a ScriptedDraws before calling update. Queued answers are used up in draw order, so a
 * test relies on the order in which update asks: first the message attempt, then the columns in
 * turn. The recorded ranges show which branches ran, because a skipped branch leaves no draw
 * behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "tests/render/rain/ScriptedDraws.h"
#include "tests/render/rain/SimFixtures.h"

namespace {
using namespace simtest;

constexpr double kFrame = 1.0 / 60.0;

// Draws are matched by range alone, so two uses that ask for the same range are counted together.
std::int64_t countDraws(const std::vector<Draw>& seen, Draw draw) { return std::ranges::count(seen, draw); }

TEST(ColumnUpdate, HighlightFadesToZeroAfterAboutOnePointOneSeconds) {
  // The column's wait of 100 s outlasts the 1.1 s simulated here, so no head can light a row
  // again.
  auto r = simRenderer(8);
  // Waiting columns fade too.
  TA::columns(*r) = {waitingColumn(8)};
  auto& lit = TA::columns(*r)[0].lit;
  lit.assign(8, 1.0f);
  // The dimmer cell goes dark sooner: 0.28 s * ln 25 = 0.90 s, which is frame 55.
  lit[3] = 0.5f;

  // 0.28 s * ln 50 = 1.095 s: still lit after 65 frames, dark after 66.
  for (int frame = 1; frame <= 66; ++frame) {
    TA::update(*r, kFrame);
    // A highlight drops from at least 0.02 straight to exactly zero, so no tiny remainder lingers.
    for (float value : lit) ASSERT_TRUE(value == 0.0f || value >= 0.02f) << "frame " << frame << ": " << value;
    if (frame == 65) {
      EXPECT_GT(lit[0], 0.02f);
    }
  }
  for (float value : lit) EXPECT_EQ(value, 0.0f);
}

TEST(ColumnUpdate, ZeroStepMovesNothingButStillScrambles) {
  auto r = simRenderer(10);
  TA::useDynamics(*r) = true;
  TA::useMessages(*r) = true;
  // The waiting column draws nothing, so the four draws are the message attempt and three from the
  // falling column.
  TA::columns(*r) = {waitingColumn(10, 0.5), fallingColumn(10, 4.5)};
  TA::columns(*r)[1].lit[4] = 0.5f;
  ScriptedDraws draws(TA::random(*r));
  // The offset range is 0...2 for a length of 5; the high answer gives 2, and the scrambled row is
  // 4 - 2 - 2 = 0.
  draws.answers = {kLow, kLow, kHigh, 42};  // message q, mode q, scramble offset, scrambled glyph

  TA::update(*r, 0.0);

  // A q of 0 is not below a probability of 0: neither a message nor a mode starts.
  const std::vector<Draw> expected = {kReal64, kReal64, {0, 2}, {0, 76}};
  EXPECT_EQ(draws.seen, expected);
  const auto& waiting = TA::columns(*r)[0];
  const auto& falling = TA::columns(*r)[1];
  EXPECT_EQ(waiting.delay, 0.5);
  EXPECT_EQ(falling.head, 4.5);
  EXPECT_EQ(falling.lit[4], 0.5f);
  EXPECT_EQ(falling.mode, 0);
  EXPECT_FALSE(falling.msgLock);
  EXPECT_EQ(falling.glyph[0], 42);  // four rows above the head
  EXPECT_EQ(TA::activeMessageCols(*r), 0);
}

TEST(ColumnUpdate, WaitThatRunsOutStartsMotionInTheNextCall) {
  auto r = simRenderer(10);
  TA::columns(*r) = {fallingColumn(10, -1.0)};
  TA::columns(*r)[0].delay = 0.03;

  TA::update(*r, 0.05);
  EXPECT_NEAR(TA::columns(*r)[0].delay, -0.02, 1e-12);
  // The 0.02 s by which the wait was overrun is not turned into motion; the head first moves in
  // the next call, by 0.05 * 10 = 0.5 rows.
  EXPECT_EQ(TA::columns(*r)[0].head, -1.0);

  TA::update(*r, 0.05);
  EXPECT_DOUBLE_EQ(TA::columns(*r)[0].head, -0.5);
}

TEST(ColumnUpdate, HeadCrossingTwoRowsWritesOnlyTheLandingRow) {
  auto r = simRenderer(10);
  TA::columns(*r) = {fallingColumn(10, 3.9, 5, 13.0)};
  ScriptedDraws draws(TA::random(*r));
  draws.answers = {33, kHigh, kLow, 44};  // head glyph, its stat, scramble offset, scrambled glyph

  // The head goes from 3.9 to 3.9 + 13 * 0.1 = 5.2, so it leaves row 3 and lands in row 5 without
  // stopping in row 4.
  TA::update(*r, 0.1);

  const auto& c = TA::columns(*r)[0];
  EXPECT_DOUBLE_EQ(c.head, 5.2);
  EXPECT_EQ(c.lastHead, 5);
  const std::vector<Draw> expected = {{0, 76}, kReal32, {0, 2}, {0, 76}};
  EXPECT_EQ(draws.seen, expected);
  EXPECT_EQ(c.glyph[5], 33);
  // Exactly 1.0 requires the fade to run before the head lights its row; in the other order this
  // step of 0.1 s would already have dimmed it.
  EXPECT_EQ(c.lit[5], 1.0f);
  EXPECT_EQ(c.stat[5], 1.2f);
  EXPECT_EQ(c.glyph[4], kOldGlyph);
  EXPECT_EQ(c.lit[4], 0.0f);
  EXPECT_EQ(c.stat[4], 1.0f);
  EXPECT_EQ(c.glyph[3], 44);  // two rows above the head
}

TEST(ColumnUpdate, HeadAboveTheGridOnlyTracksItsRow) {
  auto r = simRenderer(10);
  TA::columns(*r) = {fallingColumn(10, -3.5)};
  const auto before = TA::columns(*r)[0];
  ScriptedDraws draws(TA::random(*r));

  // The head moves to -2.5, whose row is -3 by rounding down; cutting off the fraction would give
  // -2.
  TA::update(*r, 0.1);

  const auto& c = TA::columns(*r)[0];
  EXPECT_EQ(c.lastHead, -3);
  // Only the scramble offset is drawn; its row lies above the grid, so no glyph is.
  EXPECT_EQ(draws.seen, (std::vector<Draw>{{0, 2}}));
  EXPECT_EQ(c.glyph, before.glyph);
  EXPECT_EQ(c.lit, before.lit);
  EXPECT_EQ(c.stat, before.stat);
}

TEST(ColumnUpdate, DrawnModeActsInTheSameStep) {
  struct Case {
    std::int64_t drawnMode;
    bool locked;
    double velocityFactor;
    std::int64_t scrambles;
    std::int64_t modeAfter;
  };
  const Case cases[] = {
      {1, false, 2.8, 1, 1},  // burst
      {2, false, 0.0, 1, 2},  // halt
      {3, false, 1.0, 6, 3},  // glitch
      {1, true, 1.0, 0, 0},   // a message column ignores the draw and is never scrambled
      {2, true, 1.0, 0, 0},
  };
  for (const auto& [drawnMode, locked, velocityFactor, scrambles, modeAfter] : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << drawnMode << (locked ? ", locked" : ""));
    auto r = simRenderer(20);
    TA::useDynamics(*r) = true;
    TA::columns(*r) = {fallingColumn(20, 10.0, 5, 10.0)};
    TA::columns(*r)[0].msgLock = locked;
    ScriptedDraws draws(TA::random(*r));
    // The queue covers only the mode decision; later draws fall back to the lowest value, so every
    // scramble lands two rows above the head.
    draws.answers = {kLow, drawnMode, kLow};  // q 0, mode, duration 0.3 s

    TA::update(*r, 0.05);

    const auto& c = TA::columns(*r)[0];
    EXPECT_EQ(c.mode, modeAfter);
    // The full duration is still there because the step that draws a mode does not use any of it
    // up. A locked column stores the duration too, although its mode stays 0.
    EXPECT_DOUBLE_EQ(c.modeTime, 0.3);
    EXPECT_DOUBLE_EQ(c.head, 0.05 * (velocityFactor * 10.0) + 10.0);
    // The factor applies to the step only: a burst moves the head 0.05 * 28 = 1.4 rows while the
    // stored speed stays 10.
    EXPECT_EQ(c.speed, 10.0);
    EXPECT_EQ(countDraws(draws.seen, {0, 2}), scrambles);
  }
}

TEST(ColumnUpdate, ModeRunsItsTimeThenEndsInTheStepItRunsOut) {
  auto r = simRenderer(20);
  TA::useDynamics(*r) = true;
  TA::columns(*r) = {fallingColumn(20, 10.0, 5, 10.0)};
  auto& c = TA::columns(*r)[0];
  c.mode = 2;
  c.modeTime = 0.03;

  TA::update(*r, 0.02);
  EXPECT_EQ(c.mode, 2);
  EXPECT_NEAR(c.modeTime, 0.01, 1e-12);
  EXPECT_EQ(c.head, 10.0);

  // Only 0.01 s of the halt is left, yet the whole step runs at normal speed: 10 + 0.02 * 10 =
  // 10.2.
  TA::update(*r, 0.02);
  EXPECT_EQ(c.mode, 0);
  EXPECT_DOUBLE_EQ(c.head, 10.2);
}

TEST(ColumnUpdate, DynamicsOffKeepsModeNormalAndLeavesModeTime) {
  auto r = simRenderer(20);
  TA::columns(*r) = {fallingColumn(20, 10.0, 5, 10.0)};
  auto& c = TA::columns(*r)[0];
  c.mode = 2;
  c.modeTime = 0.5;
  ScriptedDraws draws(TA::random(*r));

  TA::update(*r, 0.05);

  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.modeTime, 0.5);
  // Mode 2 would have held the head at 10.0, so the mode must be reset before the velocity is
  // worked out.
  EXPECT_DOUBLE_EQ(c.head, 10.5);
  EXPECT_EQ(countDraws(draws.seen, kReal64), 0) << "no mode may be drawn";
}

TEST(ColumnUpdate, ScrambleCountAndReachFollowLength) {
  struct Case {
    std::int64_t length, mode, scrambles;
  };
  // The counts follow length / 14 in whole numbers, but at least 1, and six times that in mode 3:
  // 27 gives 1, 28 gives 2, and 28 in mode 3 gives 12.
  const Case cases[] = {{5, 0, 1}, {13, 0, 1}, {27, 0, 1}, {28, 0, 2}, {42, 0, 3}, {5, 3, 6}, {28, 3, 12}};
  for (const auto& [length, mode, scrambles] : cases) {
    SCOPED_TRACE(testing::Message() << "length " << length << ", mode " << mode);
    auto r = simRenderer(60);
    TA::useDynamics(*r) = true;
    TA::columns(*r) = {fallingColumn(60, 50.0, length, 0.0)};
    TA::columns(*r)[0].mode = mode;
    // Remaining time also keeps a column in mode 0 from drawing a new mode, which would take the
    // first answer away from the scramble offset.
    TA::columns(*r)[0].modeTime = 1.0;
    // The first offset as near as allowed, every later one as far.
    ScriptedDraws draws(TA::random(*r), kHigh);
    draws.answers = {kLow, 11};

    TA::update(*r, 0.0);

    const auto& glyph = TA::columns(*r)[0].glyph;
    EXPECT_EQ(countDraws(draws.seen, {0, length - 3}), scrambles);
    EXPECT_EQ(glyph[48], 11);
    // The farthest offset is length - 3, counted from two rows above the head. For length 28 that
    // is row 50 - 2 - 25 = 23, the last row of the trail. With a single scramble only the near row
    // changes.
    EXPECT_EQ(glyph[50 - (length - 1)], scrambles > 1 ? 76 : kOldGlyph);
    EXPECT_EQ(glyph[50], kOldGlyph);
    EXPECT_EQ(glyph[49], kOldGlyph);
  }
}

TEST(ColumnUpdate, RespawnExactlyWhenTheTrailHasLeftTheGrid) {
  struct Case {
    double head;
    bool locked;
    std::int64_t messagesBefore;
    bool respawns;
    std::int64_t messagesAfter;
  };
  // 40 rows and length 10: floor(head) - 10 must exceed 40.
  const Case cases[] = {
      {50.99, false, 0, false, 0}, {51.0, false, 1, true, 1},
      {51.0, true, 2, true, 1},    {51.0, true, 0, true, 0},  // the count never goes below zero
      {50.99, true, 2, false, 2},
  };
  for (const auto& [head, locked, messagesBefore, respawns, messagesAfter] : cases) {
    SCOPED_TRACE(testing::Message() << "head " << head << (locked ? ", locked" : ""));
    auto r = simRenderer(40);
    // With a step of 0 the head stays where it is put: 50 - 10 = 40 does not exceed 40, while 51 -
    // 10 = 41 does.
    TA::columns(*r) = {fallingColumn(40, head, 10)};
    TA::columns(*r)[0].msgLock = locked;
    TA::activeMessageCols(*r) = messagesBefore;

    TA::update(*r, 0.0);

    const auto& c = TA::columns(*r)[0];
    // fallingColumn sets lastHead from its head, so INT64_MIN can only come from a replacement
    // column.
    EXPECT_EQ(c.lastHead == INT64_MIN, respawns);
    if (respawns) {
      EXPECT_GT(c.delay, 0.0);
      EXPECT_LE(c.head, 0.0);
      EXPECT_FALSE(c.msgLock);
      EXPECT_EQ(std::ssize(c.glyph), 40);
    } else {
      EXPECT_EQ(c.head, head);
    }
    // Only a locked column gives its place back: the unlocked respawn leaves the count at 1, the
    // locked one takes it from 2 to 1.
    EXPECT_EQ(TA::activeMessageCols(*r), messagesAfter);
  }
}

}  // namespace

// Speed has no upper bound: an infinite one makes the head infinite (or NaN at dt 0). Such a
// column counts as below the grid and respawns; the vertex fill skips it the same way.
TEST(ColumnUpdate, UnboundedSpeedRespawnsInsteadOfOverflowing) {
  for (double dt : {1.0 / 60.0, 0.0}) {
    auto r = simRenderer(20);
    // Zero times infinity is NaN, and every ordered comparison with NaN is false, so a bare
    // "greater than" check would never retire that column. Converting either value to an integer
    // row would be undefined.
    TA::columns(*r) = {fallingColumn(20, 3.0, 5, INFINITY)};
    TA::speedMul(*r) = 1.0;
    TA::update(*r, dt);
    EXPECT_TRUE(std::isfinite(TA::columns(*r)[0].head)) << "dt " << dt;
    EXPECT_GT(TA::columns(*r)[0].delay, 0.0) << "the column was replaced by a waiting one";
  }
}
