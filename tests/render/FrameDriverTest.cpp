/*
 * Drives the renderer frame by frame against a two-argument software device and checks what each
 * frame changes: the columns, the recorded time, the buffer ring index, the semaphore and the
 * number of presented textures. The fixture sets the media clock by hand, so time moves when a
 * test advances it. Faults are armed with failNext before the call that should hit them.
 * Presentation is counted by the layer's sink, so tests wait for the device to go idle before they
 * read the count.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "gpu/soft/api/SoftDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;
using gpu::soft::SoftDevice;
using Fault = SoftDevice::FaultKind;

namespace {
class FrameDriver : public ::testing::Test {
 protected:
  // The clock is made manual before the renderer is created, which is why an untouched renderer
  // reports a last time of 100.0.
  void SetUp() override {
    device = std::make_shared<SoftDevice>(2);
    device->mediaClock().setManual(100.0);
    r = GlyphfallRenderer::create(device);
    ASSERT_TRUE(r);
    TA::useDynamics(*r) = false;
    layer.setDevice(device);
    layer.setDrawableSize({160, 100});
    layer.setPresentationSink([this](const gpu::Texture&) { presented.fetch_add(1); });
  }
  // The sink captures this fixture, so pending work has to finish before the members, above all
  // the counter, are destroyed.
  void TearDown() override {
    if (device) device->waitUntilIdle();
  }
  // The clock moves before rendering, so the renderer sees the step as elapsed time within this
  // same call.
  void frame(double step = 1.0 / 60.0) {
    device->mediaClock().advance(step);
    r->render(layer);
  }
  // Every column falling from the top with a known speed.
  void activateAll(double speed) {
    // Needs a frame to have run first: before the first rebuild there are no columns and the loop
    // does nothing.
    for (auto& c : TA::columns(*r)) {
      c.delay = 0.0;
      c.head = 0.0;
      c.speed = speed;
    }
  }

  std::shared_ptr<SoftDevice> device;
  std::shared_ptr<GlyphfallRenderer> r;
  gpu::MetalLayer layer;
  std::atomic<int> presented{0};
};

TEST_F(FrameDriver, SubPixelDrawableTouchesNothing) {
  // One case has zero width, one has half a pixel of height, and one is below a pixel both ways.
  // The clock still advances in frame(), so an unchanged last time shows the renderer left early.
  for (gpu::Size size : {gpu::Size{0, 100}, gpu::Size{160, 0.5}, gpu::Size{0.5, 0.5}}) {
    layer.setDrawableSize(size);
    frame();
    EXPECT_TRUE(TA::columns(*r).empty());
    EXPECT_EQ(TA::lastTime(*r), 100.0);
    EXPECT_EQ(TA::inflight(*r).count(), 3);
  }
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 0);
}

TEST_F(FrameDriver, FirstFrameRebuildsEvenAtTheRecordedSize) {
  // With the recorded size already equal to the layer's, a size change cannot be what triggers the
  // rebuild; the empty columns do.
  TA::drawableSize(*r) = {160, 100};
  frame();
  EXPECT_EQ(TA::cols(*r), 10);
  EXPECT_FALSE(TA::columns(*r).empty());
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 1);
  EXPECT_EQ(TA::inflight(*r).count(), 3);
}

TEST_F(FrameDriver, RebuildsOnlyForEmptyColumnsSizeChangeOrRequest) {
  frame();
  TA::columns(*r)[0].delay = 1000.0;  // a marker that a rebuild would replace
  frame();
  EXPECT_GT(TA::columns(*r)[0].delay, 999.0) << "same size, no request: no rebuild";
  TA::needsRebuild(*r) = true;
  frame();
  EXPECT_LT(TA::columns(*r)[0].delay, 999.0);
  EXPECT_FALSE(TA::needsRebuild(*r));
  TA::columns(*r)[0].delay = 1000.0;
  // One pixel of height is enough to count as a new size.
  layer.setDrawableSize({160, 101});
  frame();
  EXPECT_LT(TA::columns(*r)[0].delay, 999.0);
}

TEST_F(FrameDriver, LongPauseAdvancesTheRainByFiftyMilliseconds) {
  frame();
  activateAll(10.0);
  // Ten seconds pass, but the columns move as if 0.05 s had: 10 rows/s * 0.05 s = 0.5 rows. The
  // recorded time still jumps to the present, so the rest is dropped and not caught up later.
  frame(10.0);
  for (const auto& c : TA::columns(*r)) EXPECT_DOUBLE_EQ(c.head, 0.5) << "10 rows/s for 0.05 s";
  EXPECT_EQ(TA::lastTime(*r), device->mediaClock().now());
}

// The index starts at 0 and is stepped before use, so the first frame takes (0 + 1) % 3 = 1.
TEST_F(FrameDriver, RingUsesBufferOneFirst) {
  std::vector<std::int64_t> order;
  for (int i = 0; i < 4; ++i) {
    frame();
    order.push_back(TA::bufIndex(*r));
  }
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 0, 1}));
}

TEST_F(FrameDriver, NoDrawableStillAdvancesAndGivesTheSemaphoreBack) {
  frame();
  device->waitUntilIdle();
  activateAll(6.0);
  const int before = presented.load();
  // A fresh layer of the same size needs a new drawable texture, which fails.
  gpu::MetalLayer fresh;
  fresh.setDevice(device);
  // The same size also avoids a rebuild, which would replace the columns activated above.
  fresh.setDrawableSize(layer.drawableSize());
  device->failNext(Fault::Drawable, 1);
  device->mediaClock().advance(1.0 / 60.0);
  r->render(fresh);
  EXPECT_GT(TA::columns(*r)[0].head, 0.0);
  EXPECT_EQ(TA::inflight(*r).count(), 3);
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), before);
}

TEST_F(FrameDriver, NoCommandBufferPresentsNothingAndGivesTheSemaphoreBack) {
  frame();
  device->waitUntilIdle();
  const auto index = TA::bufIndex(*r);
  device->failNext(Fault::CommandBuffer, 1);
  frame();
  // The ring steps on although the frame is lost, so the next frame uses the following buffer.
  EXPECT_EQ(TA::bufIndex(*r), (index + 1) % 3);
  EXPECT_EQ(TA::inflight(*r).count(), 3);
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 1);
}

TEST_F(FrameDriver, GuardStopsFramesWithoutSamplerAndKeepsTheClock) {
  // The sampler is made during creation, so the fault has to be armed before a second renderer
  // replaces the fixture's.
  device->failNext(Fault::Sampler, 1);
  r = GlyphfallRenderer::create(device);
  const double created = TA::lastTime(*r);
  frame();
  frame();
  EXPECT_EQ(TA::lastTime(*r), created);
  EXPECT_FALSE(TA::columns(*r).empty()) << "the rebuild ran before the guard";
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 0);
}

TEST_F(FrameDriver, MissingBuffersStopFramesUntilTheNextRebuild) {
  LogCapture log;
  // Three faults cover the whole ring. The second frame finds columns, the same size and no
  // request, so it does not rebuild and logs nothing more.
  device->failNext(Fault::Buffer, 3);
  frame();
  frame();
  EXPECT_EQ(log.lines().size(), 1u) << "the failed rebuild is not retried every frame";
  EXPECT_EQ(TA::inflight(*r).count(), 3);
  TA::needsRebuild(*r) = true;
  frame();
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 1);
}

TEST_F(FrameDriver, FailedAtlasStopsFramesAndRecoversAtTheNextRebuild) {
  LogCapture log;
  device->failNext(Fault::Texture, 1);
  frame();
  EXPECT_FALSE(TA::atlas(*r));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Glyphfall: Atlas-Textur konnte nicht erzeugt werden"});
  // The size is unchanged and the columns exist, so recovery needs an explicit request.
  TA::needsRebuild(*r) = true;
  frame();
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 1);
}

TEST_F(FrameDriver, ReleasedRendererLeavesFramesInFlightHarmless) {
  for (int i = 0; i < 3; ++i) frame();
  // The renderer goes away without waiting first, yet the three submitted frames must still reach
  // the sink.
  r.reset();
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 3);
}

TEST_F(FrameDriver, ReleaseResourcesThenNextFrameRebuildsAndRingContinues) {
  frame();
  frame();
  r->releaseResources();
  EXPECT_TRUE(TA::columns(*r).empty());
  frame();
  EXPECT_FALSE(TA::columns(*r).empty());
  // The frames use buffers 1, 2 and then 0: releasing the resources does not reset the index.
  EXPECT_EQ(TA::bufIndex(*r), 0);
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 3);
}
}  // namespace

namespace {
// Under ThreadSanitizer this shows the one buffer is never written while the GPU reads it.
TEST_F(FrameDriver, SmallerRingKeepsOneFrameInFlight) {
  // Two of the three allocations fail, which leaves a ring of one, where (0 + 1) % 1 stays 0.
  device->failNext(Fault::Buffer, 2);
  for (int i = 0; i < 4; ++i) {
    frame();
    EXPECT_EQ(TA::buffers(*r).size(), 1u);
    EXPECT_EQ(TA::bufIndex(*r), 0);
  }
  device->waitUntilIdle();
  EXPECT_EQ(presented.load(), 4);
  EXPECT_EQ(TA::inflight(*r).count(), 3);
}
}  // namespace
