/*
 * Follows a message from the attempt to start it until its column respawns. An attempt at the
 * start of update draws a chance, a column and, if that column is falling and unlocked, a phrase
 * and a speed. The carrier is then locked and counted, and its head writes one letter into each
 * row it lands on. The message ends with its last letter, but lock and count last until the trail
 * has left the grid. Tests that begin in the middle of this path set the message and lock by hand.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "sim/MessageSpelling.h"
#include "tests/render/rain/ScriptedDraws.h"
#include "tests/render/rain/SimFixtures.h"

namespace {
using namespace simtest;

constexpr double kFrame = 1.0 / 60.0;
const std::vector<std::int64_t> kSignalLost = {95, 85, 83, 90, 77, 88, 103, 88, 91, 95, 96};

std::shared_ptr<GlyphfallRenderer> messageRenderer(std::int64_t rows) {
  auto r = simRenderer(rows);
  TA::useMessages(*r) = true;
  return r;
}

TEST(MessageColumns, AttachDrawsInOrderAndSpellsThePhrase) {
  auto r = messageRenderer(10);
  TA::useDynamics(*r) = true;
  TA::columns(*r) = {fallingColumn(10, 2.0), fallingColumn(10, 2.0)};
  ScriptedDraws draws(TA::random(*r), kHigh);
  draws.answers = {kLow,  1,    4, kHigh,  // q 0, column 1, "SIGNAL LOST", speed 9
                   kHigh, kLow, 5,         // column 0: no mode, scramble two rows up
                   kHigh};                 // column 1: a mode draw that cannot start a mode

  TA::update(*r, kFrame);

  // Both heads stay within row 2, so no head glyph or stat is drawn. The locked carrier still
  // makes its mode draw at the end, but no scramble follows it.
  const std::vector<Draw> expected = {kReal64, {0, 1}, {0, 5}, kReal64, kReal64, {0, 2}, {0, 76}, kReal64};
  EXPECT_EQ(draws.seen, expected);
  const auto& carrier = TA::columns(*r)[1];
  ASSERT_TRUE(carrier.msg.has_value());
  EXPECT_EQ(*carrier.msg, kSignalLost);
  EXPECT_EQ(carrier.msgPos, 0);
  EXPECT_TRUE(carrier.msgLock);
  EXPECT_EQ(carrier.speed, 9.0);
  // The new speed already counts in this step, because the attempt comes before the column pass.
  EXPECT_DOUBLE_EQ(carrier.head, 2.0 + 9.0 * kFrame);
  EXPECT_EQ(TA::activeMessageCols(*r), 1);
  EXPECT_FALSE(TA::columns(*r)[0].msgLock);
  EXPECT_EQ(TA::columns(*r)[0].speed, 10.0);
}

TEST(MessageColumns, AWaitingOrLockedTargetEndsTheAttemptWithoutRetrying) {
  for (bool targetLocked : {false, true}) {
    SCOPED_TRACE(targetLocked ? "locked target" : "waiting target");
    auto r = messageRenderer(10);
    Column target = targetLocked ? fallingColumn(10, 2.0) : waitingColumn(10);
    target.msgLock = targetLocked;
    // One locked column is still below the limit of two, so the attempt is really made and fails
    // on its target.
    TA::activeMessageCols(*r) = targetLocked ? 1 : 0;
    // Waiting neighbours and a locked target draw nothing in the column pass.
    TA::columns(*r) = {waitingColumn(10), target, waitingColumn(10)};
    ScriptedDraws draws(TA::random(*r));
    draws.answers = {kLow, 1};

    TA::update(*r, kFrame);

    // The second draw picks among three columns; an accepted target would be followed by a phrase
    // draw.
    EXPECT_EQ(draws.seen, (std::vector<Draw>{kReal64, {0, 2}}));
    EXPECT_EQ(TA::activeMessageCols(*r), targetLocked ? 1 : 0);
    for (const auto& c : TA::columns(*r)) EXPECT_FALSE(c.msg.has_value());
  }
}

TEST(MessageColumns, AttemptNeedsMessagesOnFewerThanTwoLockedAndSomeColumns) {
  struct Case {
    bool messagesOn;
    std::int64_t locked;
    bool haveColumns;
    bool attempt;
  };
  const Case cases[] = {
      {true, 0, true, true},   {true, 1, true, true},   {true, 2, true, false},
      {false, 0, true, false}, {true, 0, false, false},
  };
  for (const auto& [messagesOn, locked, haveColumns, attempt] : cases) {
    SCOPED_TRACE(testing::Message() << "messages " << messagesOn << ", locked " << locked << ", columns "
                                    << haveColumns);
    auto r = messageRenderer(10);
    TA::useMessages(*r) = messagesOn;
    TA::activeMessageCols(*r) = locked;
    // Without columns there is no valid index to draw, so the attempt has to be skipped before its
    // first draw.
    if (haveColumns) TA::columns(*r) = {waitingColumn(10), waitingColumn(10), waitingColumn(10)};
    ScriptedDraws draws(TA::random(*r));

    TA::update(*r, kFrame);

    // A q of 0 starts the message whenever the attempt is made; the target is waiting.
    EXPECT_EQ(draws.seen.size(), attempt ? 2u : 0u);
    EXPECT_EQ(TA::activeMessageCols(*r), locked);
  }
}

TEST(MessageColumns, MessageThatOutrunsTheGridKeepsItsRestUntilRespawn) {
  auto r = messageRenderer(6);
  // Starting at half a row keeps the head clear of row borders, so rounding cannot change which
  // rows it lands on: 3.5, 5.5, then 6.5.
  TA::columns(*r) = {fallingColumn(6, 2.5, 5, 10.0)};
  // The reference stays on slot 0, so after the respawn it shows the replacement column.
  auto& c = TA::columns(*r)[0];
  c.msg = spellMessage("NO CARRIER", TA::gLetter(*r));
  c.msgLock = true;
  TA::activeMessageCols(*r) = 1;
  TA::useMessages(*r) = false;  // no new message may start while this one is watched
  ScriptedDraws draws(TA::random(*r));

  TA::update(*r, 0.1);  // into row 3
  TA::update(*r, 0.2);  // over row 4 into row 5
  TA::update(*r, 0.1);  // below the grid

  EXPECT_EQ(c.glyph[3], 90);
  EXPECT_EQ(c.glyph[4], kOldGlyph);
  EXPECT_EQ(c.lit[4], 0.0f);
  // The skipped row costs no letter: N went into row 3 and O, the second letter, into row 5.
  EXPECT_EQ(c.glyph[5], 91);
  EXPECT_EQ(c.msgPos, 2);
  ASSERT_TRUE(c.msg.has_value());
  EXPECT_EQ(c.msg->size(), 10u);
  // One stat per written row; a message column draws neither glyphs nor scrambles.
  EXPECT_EQ(draws.seen, (std::vector<Draw>{kReal32, kReal32}));

  // Six steps take the head from 6.5 to 12.5. After five, 11 - 5 = 6 does not yet exceed 6 rows;
  // after the sixth, 12 - 5 = 7 does.
  for (int step = 0; step < 6; ++step) TA::update(*r, 0.1);
  EXPECT_EQ(c.lastHead, INT64_MIN) << "row 12 leaves a 5-row trail below 6 rows";
  EXPECT_FALSE(c.msg.has_value());
  EXPECT_FALSE(c.msgLock);
  EXPECT_EQ(TA::activeMessageCols(*r), 0);
}

TEST(MessageColumns, AfterTheLastLetterRandomGlyphsFollowAndTheLockStays) {
  auto r = simRenderer(10);
  TA::columns(*r) = {fallingColumn(10, 2.5, 5, 10.0)};
  auto& c = TA::columns(*r)[0];
  c.msg = std::vector<std::int64_t>{77, 78};
  c.msgLock = true;
  ScriptedDraws draws(TA::random(*r));
  // The two letters draw only their stats; the third row draws a glyph first, which takes the 12,
  // and then its stat.
  draws.answers = {kLow, kLow, 12};

  TA::update(*r, 0.1);
  TA::update(*r, 0.1);
  EXPECT_FALSE(c.msg.has_value());
  TA::update(*r, 0.1);

  EXPECT_EQ(c.glyph[3], 77);
  EXPECT_EQ(c.glyph[4], 78);
  EXPECT_EQ(c.glyph[5], 12);
  EXPECT_TRUE(c.msgLock);
  EXPECT_EQ(draws.seen, (std::vector<Draw>{kReal32, kReal32, {0, 76}, kReal32}));
}

// A message is dropped when its last letter is written. An empty one has no letter to write, so it
// stays present while the head writes random glyphs.
TEST(MessageColumns, EmptyPhraseGivesAnEmptyMessageThatStaysPresent) {
  auto r = messageRenderer(10);
  TA::quotes(*r) = {""};
  TA::columns(*r) = {fallingColumn(10, 2.9)};
  ScriptedDraws draws(TA::random(*r));
  draws.answers = {kLow, kLow, kLow, kLow, 12};  // q, column, phrase, speed 6, head glyph

  // The drawn speed of 6 carries the head from 2.9 to 3.2, just into row 3, so a head glyph is
  // needed in this same step.
  TA::update(*r, 0.05);

  const auto& c = TA::columns(*r)[0];
  ASSERT_TRUE(c.msg.has_value());
  EXPECT_TRUE(c.msg->empty());
  EXPECT_TRUE(c.msgLock);
  EXPECT_EQ(c.speed, 6.0);
  EXPECT_EQ(c.glyph[3], 12);
}

}  // namespace
