// Long runs, every frame simulated and rendered: what a screen saver left running overnight goes
// through. Memory must level off after a warm-up, the message columns stay within their limit, and
// no column field turns into NaN.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "gpu/soft/api/SoftDevice.h"
#include "gpu/vulkan/VulkanDevice.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {

constexpr long kCheckEvery = 500;

// VmRSS or VmHWM of this process in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

// The first field of `c` that is not a number, or null.
const char* nanField(const TA::Column& c) {
  if (std::isnan(c.head)) return "head";
  if (std::isnan(c.speed)) return "speed";
  if (std::isnan(c.delay)) return "delay";
  if (std::isnan(c.modeTime)) return "modeTime";
  if (std::isnan(c.bright)) return "bright";
  if (std::isnan(c.scale)) return "scale";
  for (float v : c.lit)
    if (std::isnan(v)) return "lit";
  for (float v : c.stat)
    if (std::isnan(v)) return "stat";
  return nullptr;
}

// What a run of frames left behind: memory at the end of the warm-up and at the end.
struct RunFigures {
  long presented = 0;
  std::int64_t mostMessages = 0;
  long messageFrames = 0;
  long warmRssKiB = 0, warmPeakKiB = 0, endRssKiB = 0, endPeakKiB = 0;
  std::size_t warmHeap = 0, endHeap = 0;
};

// Renders `frames` frames at 64x48 with messages and dynamics on, 1/60 s of media time each,
// checking every column for NaN on the way.
template <class Device>
RunFigures runFrames(const std::shared_ptr<Device>& device, long frames, long warmUp) {
  constexpr double W = 64, H = 48;
  RunFigures run;
  device->mediaClock().setManual(100.0);
  auto r = GlyphfallRenderer::create(device);
  EXPECT_TRUE(r);
  if (!r) return run;
  TA::useMessages(*r) = true;
  TA::useDynamics(*r) = true;

  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setDrawableSize({W, H});
  std::atomic<long> presented{0};
  layer.setPresentationSink([&](const gpu::Texture&) { presented.fetch_add(1, std::memory_order_relaxed); });

  for (long f = 1; f <= frames; ++f) {
    device->mediaClock().advance(1.0 / 60.0);
    r->render(layer);
    const std::int64_t messages = TA::activeMessageCols(*r);
    run.mostMessages = std::max(run.mostMessages, messages);
    run.messageFrames += messages > 0 ? 1 : 0;
    EXPECT_GE(messages, 0) << "frame " << f;
    EXPECT_LE(messages, 2) << "frame " << f;
    if (f % kCheckEvery == 0) {
      for (const auto& column : TA::columns(*r)) {
        const char* bad = nanField(column);
        EXPECT_EQ(bad, nullptr) << "frame " << f << ": " << bad;
        if (bad) return run;
      }
    }
    if (f == warmUp) {
      device->waitUntilIdle();
      run.warmRssKiB = statusKiB("VmRSS");
      run.warmPeakKiB = statusKiB("VmHWM");
      run.warmHeap = mallinfo2().uordblks;
    }
  }
  device->waitUntilIdle();
  run.endRssKiB = statusKiB("VmRSS");
  run.endPeakKiB = statusKiB("VmHWM");
  run.endHeap = mallinfo2().uordblks;
  run.presented = presented.load();
  layer.setPresentationSink(nullptr);
  std::printf("soak: %ld frames at %gx%g, %ld presented; message columns at most %lld, on in %ld frames\n", frames, W,
              H, run.presented, static_cast<long long>(run.mostMessages), run.messageFrames);
  std::printf("soak: after warm-up (frame %ld): RSS %ld KiB, peak %ld KiB, heap in use %zu B\n", warmUp, run.warmRssKiB,
              run.warmPeakKiB, run.warmHeap);
  std::printf("soak: at the end: RSS %ld KiB, peak %ld KiB, heap in use %zu B\n", run.endRssKiB, run.endPeakKiB,
              run.endHeap);
  return run;
}

TEST(LongRun, AnHourOfFramesWithMessagesAndDynamicsKeepsMemoryFlatAndEveryValueANumber) {
  constexpr long kFrames = 216'000;  // 60 per second for an hour
  const RunFigures run = runFrames(std::make_shared<gpu::soft::SoftDevice>(2), kFrames, 6'000);
  EXPECT_GT(run.messageFrames, 0) << "messages were on, yet none came";
  EXPECT_GE(run.presented, kFrames - 3) << "frames lost on the way";
  // Flat: the heap may move by what a few column vectors take, not grow with the frames.
  EXPECT_LE(run.endHeap, run.warmHeap + 64 * 1024);
  EXPECT_LE(run.endPeakKiB, run.warmPeakKiB + 1024);
}

// The Vulkan device on this machine's CPU driver, for as long as the test command can spare: its
// driver's own memory (compiled shaders, mappings) must level off too.
TEST(LongRun, TenMinutesOnTheVulkanDeviceKeepMemoryFlat) {
  constexpr long kFrames = 36'000;
  std::string why;
  auto device = gpu::vulkan::VulkanDevice::create({.allowCpu = true}, why);
  if (!device) GTEST_SKIP() << "no Vulkan device: " << why;
  const RunFigures run = runFrames(device, kFrames, 1'000);
  EXPECT_GE(run.presented, kFrames - 3) << "frames lost on the way";
  EXPECT_LE(run.endPeakKiB, run.warmPeakKiB + 16 * 1024) << "peak resident memory grew after the warm-up";
}

}  // namespace
