/*
 * Feeds a motion gate positions at chosen delays after its start, without sleeping, and checks
 * which ones it reports as ending.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/present/MotionGate.h"

namespace {

TEST(MotionGate, SmallMotionInTheFirstHalfSecondDoesNotEnd) {
  const auto start = std::chrono::steady_clock::now();
  const app::MotionGate gate(start, 400, 300);
  using std::chrono::milliseconds;
  // At 499 ms, 16 off on both axes (about 22.6 diagonally) must not end, yet 17 on one axis does,
  // so axes count separately; from 500 ms even an unmoved position ends.
  struct Case {
    milliseconds after;
    int x, y;
    bool ends;
  } cases[] = {
      {milliseconds(0), 400, 300, false},   {milliseconds(100), 410, 290, false}, {milliseconds(499), 384, 316, false},
      {milliseconds(100), 417, 300, true},  {milliseconds(100), 400, 283, true},  {milliseconds(500), 400, 300, true},
      {milliseconds(2000), 401, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.after.count()) + " ms to " + std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(gate.ends(start + c.after, c.x, c.y), c.ends);
  }
}

}  // namespace
