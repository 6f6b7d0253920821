#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gpu/soft/sched/ThreadGovernor.h"

namespace {

using gpu::soft::ThreadGovernor;

constexpr double kInterval = 1.0 / 60.0;

// A frame whose work takes `work` seconds on one thread, spread perfectly over the governor's threads.
unsigned frame(ThreadGovernor& g, double work) { return g.frameDone(work / g.threads(), work); }

TEST(ThreadGovernor, StartsWithEveryThreadSettlesOnWhatTheWorkNeedsAndGrowsBackAtOnce) {
  ThreadGovernor g(8, kInterval);
  EXPECT_EQ(g.threads(), 8u);
  // 30 ms of work: 8 threads take 3.75 ms a frame. After a run of early frames, the count that
  // brings a frame under 65 % of the interval (10.8 ms): 3 threads.
  for (int i = 0; i < ThreadGovernor::kEarlyFrames - 1; ++i) frame(g, 0.030);
  EXPECT_EQ(g.threads(), 8u);
  frame(g, 0.030);
  EXPECT_EQ(g.threads(), 3u);
  // Steady there: on 2 threads a frame would take 15 ms, too close to shrink.
  for (int i = 0; i < 200; ++i) frame(g, 0.030);
  EXPECT_EQ(g.threads(), 3u);
  // The work grows to 80 ms: 26.7 ms a frame misses, and the next frame runs on 8 threads (10 ms).
  frame(g, 0.080);
  EXPECT_EQ(g.threads(), 8u);
  // It drops to 5 ms: one thread holds it.
  for (int i = 0; i < ThreadGovernor::kEarlyFrames; ++i) frame(g, 0.005);
  EXPECT_EQ(g.threads(), 1u);
}

// A machine with fewer CPUs free than the cap: beyond four threads the others wait for a CPU, and
// beyond six frames miss though the work stays what it was.
TEST(ThreadGovernor, ThreadsThatOnlyWaitForACpuAreNotWorkAndLeaveAtTheCap) {
  constexpr double kWork = 0.045;
  ThreadGovernor g(8, kInterval);
  auto frameOnTheMachine = [&] {
    const unsigned n = g.threads();
    const double seconds = kWork / std::min(n, 4u) + (n > 6 ? 0.012 : 0.0);
    return g.frameDone(seconds, kWork + 0.0002 * n);
  };
  // On all eight every frame misses; their CPU says five threads bring one to 65 % of the
  // interval, and five do.
  for (int i = 0; i < ThreadGovernor::kEarlyFrames; ++i) frameOnTheMachine();
  EXPECT_EQ(g.threads(), 5u);
  unsigned most = 0;
  for (int i = 0; i < 300; ++i) most = std::max(most, frameOnTheMachine());
  EXPECT_EQ(most, 5u) << "no frame missed or came close on five";
  // Frames close to the interval on the cap's threads with the CPU to match stay there.
  ThreadGovernor busy(8, kInterval);
  for (int i = 0; i < 100; ++i) busy.frameDone(0.9 * kInterval, 8 * 0.9 * kInterval);
  EXPECT_EQ(busy.threads(), 8u);
}

// Beside busy processes: each thread added waits for a CPU and makes the frame slower, and from
// three on frames come close to the interval.
TEST(ThreadGovernor, ACountNoFasterThanOneFewerIsLeftAndNotGrownToAgainForAWhile) {
  ThreadGovernor g(8, kInterval);
  auto frameOnTheMachine = [&] {
    const unsigned n = g.threads();
    const double seconds = n == 1 ? 0.020 : 0.0145 + 0.0006 * (n - 2);
    return g.frameDone(seconds, 0.025);
  };
  std::vector<unsigned> counts;
  for (int i = 0; i < 400; ++i) counts.push_back(frameOnTheMachine());
  // Down to 3 from the cap (the CPU says so), up to 4 on close frames, back to 3 once 4 is seen
  // no faster, and there it stays.
  EXPECT_EQ(counts[ThreadGovernor::kEarlyFrames - 1], 3u);
  EXPECT_EQ(*std::max_element(counts.begin() + ThreadGovernor::kEarlyFrames, counts.end()), 4u);
  EXPECT_TRUE(std::all_of(counts.begin() + 100, counts.end(), [](unsigned n) { return n == 3; }));
  // Forgotten after a while, 4 is tried once more, and left again.
  for (int i = 0; i < ThreadGovernor::kForgetFrames; ++i) counts.push_back(frameOnTheMachine());
  EXPECT_EQ(*std::max_element(counts.begin() + 400, counts.end()), 4u);
  EXPECT_EQ(counts.back(), 3u);
}

TEST(ThreadGovernor, StaysWithinOneAndItsCapAndIgnoresBrokenTimes) {
  ThreadGovernor g(2, kInterval);
  for (int i = 0; i < 10; ++i) g.frameDone(1.0, 2.0);
  EXPECT_EQ(g.threads(), 2u) << "never beyond the usable CPUs";
  // Frames just over the grow threshold on one thread add one, even when the estimate says fewer:
  // two in a row, not one alone (a machine's hiccup) nor two apart.
  // An unknown CPU time counts the frame's time on every thread as work.
  for (int i = 0; i < ThreadGovernor::kEarlyFrames; ++i) g.frameDone(0.001, -1.0);
  ASSERT_EQ(g.threads(), 1u);
  // Close frames wait until the count's own frames are known.
  for (int i = 0; i < ThreadGovernor::kSettleFrames; ++i) g.frameDone(0.87 * kInterval, 0.87 * kInterval);
  ASSERT_EQ(g.threads(), 1u);
  g.frameDone(0.5 * kInterval, 0.5 * kInterval);
  for (double seconds : {0.87 * kInterval, 0.5 * kInterval, 0.87 * kInterval}) g.frameDone(seconds, seconds);
  EXPECT_EQ(g.threads(), 1u) << "close frames apart";
  g.frameDone(0.87 * kInterval, 0.87 * kInterval);
  EXPECT_EQ(g.threads(), 2u) << "two close frames in a row";
  EXPECT_EQ(g.frameDone(-1.0, 0.01), 2u);
  EXPECT_EQ(g.frameDone(__builtin_nan(""), 0.01), 2u);
  ThreadGovernor one(1, kInterval);
  for (int i = 0; i < 100; ++i) one.frameDone(0.0, 0.0);
  EXPECT_EQ(one.threads(), 1u);
}

}  // namespace
