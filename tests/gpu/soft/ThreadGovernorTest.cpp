#include <gtest/gtest.h>

#include "render/gpu/soft/exec/ThreadGovernor.h"

namespace {

using gpu::soft::ThreadGovernor;

constexpr double kInterval = 1.0 / 60.0;

// A frame whose work takes `work` seconds on one thread, spread perfectly over the governor's threads.
double frame(const ThreadGovernor& g, double work) { return work / g.threads(); }

TEST(ThreadGovernor, GrowsUntilFramesFitThenShrinksBackWhenTheWorkLightens) {
  ThreadGovernor g(8, kInterval);
  EXPECT_EQ(g.threads(), 1u);
  // 40 ms of work: 4 threads bring a frame to 10 ms, under 70 % of the interval.
  for (int i = 0; i < 10; ++i) g.frameDone(frame(g, 0.040));
  EXPECT_EQ(g.threads(), 4u);
  // Steady at that load: on 3 threads a frame would take 13.3 ms, too close to shrink.
  for (int i = 0; i < 200; ++i) g.frameDone(frame(g, 0.040));
  EXPECT_EQ(g.threads(), 4u);
  // The work drops to 6 ms: one thread holds it, reached a step per run of early frames.
  for (int i = 0; i < 3 * ThreadGovernor::kEarlyFrames - 1; ++i) g.frameDone(frame(g, 0.006));
  EXPECT_EQ(g.threads(), 2u);
  g.frameDone(frame(g, 0.006));
  EXPECT_EQ(g.threads(), 1u);
}

TEST(ThreadGovernor, StaysWithinOneAndItsCapAndIgnoresBrokenTimes) {
  ThreadGovernor g(2, kInterval);
  for (int i = 0; i < 10; ++i) g.frameDone(1.0);
  EXPECT_EQ(g.threads(), 2u) << "never beyond the usable CPUs";
  EXPECT_EQ(g.frameDone(-1.0), 2u);
  EXPECT_EQ(g.frameDone(__builtin_nan("")), 2u);
  ThreadGovernor one(1, kInterval);
  for (int i = 0; i < 100; ++i) one.frameDone(0.0);
  EXPECT_EQ(one.threads(), 1u);
}

}  // namespace
