#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "app/present/ViewDriver.h"

namespace {

using app::TickClock;
using std::chrono::milliseconds;

TEST(TickClock, AnIntervalThatMakesNoSenseIsASixtiethOfASecond) {
  const auto sixtieth = TickClock::interval(1.0 / 60.0);
  const double cases[] = {0.0, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
  for (double seconds : cases) EXPECT_EQ(TickClock::interval(seconds), sixtieth) << seconds;
  EXPECT_EQ(TickClock::interval(1.0), std::chrono::seconds(1));
  EXPECT_EQ(TickClock::interval(0.25), milliseconds(250));
}

TEST(TickClock, KeepsItsCadenceButAfterAStallGoesOnFromNow) {
  TickClock clock;
  const auto start = TickClock::Clock::time_point{} + std::chrono::hours(1);
  clock.start(milliseconds(10), start);
  EXPECT_TRUE(clock.due(start));
  // A tick a little late keeps the cadence: the next is due on the grid, not 10 ms after it.
  clock.advance(start + milliseconds(3));
  EXPECT_EQ(clock.next(), start + milliseconds(10));
  EXPECT_FALSE(clock.due(start + milliseconds(9)));
  EXPECT_TRUE(clock.due(start + milliseconds(10)));
  // A stall of many intervals: one tick now, the next an interval later, no burst of catch-up.
  clock.advance(start + milliseconds(500));
  EXPECT_EQ(clock.next(), start + milliseconds(510));
  EXPECT_FALSE(clock.due(start + milliseconds(505)));
}

}  // namespace
