#include <gtest/gtest.h>

#include "render/gpu/soft/exec/ThreadGovernor.h"

namespace {

using gpu::soft::ThreadGovernor;

constexpr double kInterval = 1.0 / 60.0;

// A frame whose work takes `work` seconds on one thread, spread perfectly over the governor's threads.
double frame(const ThreadGovernor& g, double work) { return work / g.threads(); }

TEST(ThreadGovernor, StartsWithEveryThreadSettlesOnWhatTheWorkNeedsAndGrowsBackAtOnce) {
  ThreadGovernor g(8, kInterval);
  EXPECT_EQ(g.threads(), 8u);
  // 30 ms of work: 8 threads take 3.75 ms a frame. After a run of early frames, the count that
  // brings a frame under 65 % of the interval (10.8 ms): 3 threads.
  for (int i = 0; i < ThreadGovernor::kEarlyFrames - 1; ++i) g.frameDone(frame(g, 0.030));
  EXPECT_EQ(g.threads(), 8u);
  g.frameDone(frame(g, 0.030));
  EXPECT_EQ(g.threads(), 3u);
  // Steady there: on 2 threads a frame would take 15 ms, too close to shrink.
  for (int i = 0; i < 200; ++i) g.frameDone(frame(g, 0.030));
  EXPECT_EQ(g.threads(), 3u);
  // The work grows to 80 ms: 26.7 ms a frame misses, and the next frame runs on 8 threads (10 ms).
  g.frameDone(frame(g, 0.080));
  EXPECT_EQ(g.threads(), 8u);
  // It drops to 5 ms: one thread holds it.
  for (int i = 0; i < ThreadGovernor::kEarlyFrames; ++i) g.frameDone(frame(g, 0.005));
  EXPECT_EQ(g.threads(), 1u);
}

TEST(ThreadGovernor, StaysWithinOneAndItsCapAndIgnoresBrokenTimes) {
  ThreadGovernor g(2, kInterval);
  for (int i = 0; i < 10; ++i) g.frameDone(1.0);
  EXPECT_EQ(g.threads(), 2u) << "never beyond the usable CPUs";
  // Frames just over the grow threshold on one thread add one, even when the estimate says fewer:
  // two in a row, not one alone (a machine's hiccup) nor two apart.
  for (int i = 0; i < ThreadGovernor::kEarlyFrames; ++i) g.frameDone(0.001);
  ASSERT_EQ(g.threads(), 1u);
  for (double seconds : {0.87 * kInterval, 0.5 * kInterval, 0.87 * kInterval}) g.frameDone(seconds);
  EXPECT_EQ(g.threads(), 1u) << "close frames apart";
  g.frameDone(0.87 * kInterval);
  EXPECT_EQ(g.threads(), 2u) << "two close frames in a row";
  EXPECT_EQ(g.frameDone(-1.0), 2u);
  EXPECT_EQ(g.frameDone(__builtin_nan("")), 2u);
  ThreadGovernor one(1, kInterval);
  for (int i = 0; i < 100; ++i) one.frameDone(0.0);
  EXPECT_EQ(one.threads(), 1u);
}

}  // namespace
