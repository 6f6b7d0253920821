// One hour of media time, every frame simulated and rendered: what a screen saver left running
// overnight goes through. Memory must level off after a warm-up, the message columns stay
// within their limit, and no column field turns into NaN.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "render/gpu/soft/api/SoftDevice.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {

constexpr long kFrames = 216'000;  // 60 per second for an hour
constexpr long kWarmUp = 6'000;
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

TEST(LongRun, AnHourOfFramesWithMessagesAndDynamicsKeepsMemoryFlatAndEveryValueANumber) {
  constexpr double W = 64, H = 48;
  auto device = std::make_shared<gpu::soft::SoftDevice>(2);
  device->mediaClock().setManual(100.0);
  auto r = GlyphfallRenderer::create(device);
  ASSERT_TRUE(r);
  TA::useMessages(*r) = true;
  TA::useDynamics(*r) = true;

  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setDrawableSize({W, H});
  std::atomic<long> presented{0};
  layer.setPresentationSink([&](const gpu::Texture&) { presented.fetch_add(1, std::memory_order_relaxed); });

  long warmRssKiB = 0, warmPeakKiB = 0;
  std::size_t warmHeap = 0;
  std::int64_t mostMessages = 0;
  long messageFrames = 0;
  for (long f = 1; f <= kFrames; ++f) {
    device->mediaClock().advance(1.0 / 60.0);
    r->render(layer);
    const std::int64_t messages = TA::activeMessageCols(*r);
    mostMessages = std::max(mostMessages, messages);
    messageFrames += messages > 0 ? 1 : 0;
    ASSERT_GE(messages, 0) << "frame " << f;
    ASSERT_LE(messages, 2) << "frame " << f;
    if (f % kCheckEvery == 0) {
      for (const auto& column : TA::columns(*r)) {
        const char* bad = nanField(column);
        ASSERT_EQ(bad, nullptr) << "frame " << f << ": " << bad;
      }
    }
    if (f == kWarmUp) {
      device->waitUntilIdle();
      warmRssKiB = statusKiB("VmRSS");
      warmPeakKiB = statusKiB("VmHWM");
      warmHeap = mallinfo2().uordblks;
    }
  }
  device->waitUntilIdle();
  const long endRssKiB = statusKiB("VmRSS");
  const long endPeakKiB = statusKiB("VmHWM");
  const std::size_t endHeap = mallinfo2().uordblks;
  std::printf("soak: %ld frames at %gx%g, %ld presented; message columns at most %lld, on in %ld frames\n", kFrames, W,
              H, presented.load(), static_cast<long long>(mostMessages), messageFrames);
  std::printf("soak: after warm-up (frame %ld): RSS %ld KiB, peak %ld KiB, heap in use %zu B\n", kWarmUp, warmRssKiB,
              warmPeakKiB, warmHeap);
  std::printf("soak: at the end: RSS %ld KiB, peak %ld KiB, heap in use %zu B\n", endRssKiB, endPeakKiB, endHeap);

  EXPECT_GT(messageFrames, 0) << "messages were on, yet none came";
  EXPECT_GE(presented.load(), kFrames - 3) << "frames lost on the way";
  // Flat: the heap may move by what a few column vectors take, not grow with the frames.
  EXPECT_LE(endHeap, warmHeap + 64 * 1024);
  EXPECT_LE(endPeakKiB, warmPeakKiB + 1024);
}

}  // namespace
