#include <gtest/gtest.h>

#include <atomic>
#include <ostream>

#include "VulkanFixture.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {

// A lost GPU is not a crash: frames are skipped (no command buffer), the semaphore comes back,
// and the device says it is lost so that its owner can replace it.
TEST_F(VulkanTest, LostDeviceSkipsFramesAndSaysSo) {
  device->mediaClock().setManual(5.0);
  auto renderer = GlyphfallRenderer::create(device);
  ASSERT_TRUE(renderer);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setDrawableSize({64, 48});
  renderer->render(layer);
  device->waitUntilIdle();
  EXPECT_FALSE(device->isLost());

  device->simulateLoss();
  for (int f = 0; f < 5; ++f) {
    device->mediaClock().advance(1.0 / 60);
    renderer->render(layer);
  }
  device->waitUntilIdle();
  EXPECT_TRUE(device->isLost());
  EXPECT_EQ(TA::inflight(*renderer).count(), 3) << "every skipped frame gave its place back";
  EXPECT_FALSE(TA::queue(*renderer)->commandBuffer());
}

struct PlannedLoss {
  const char* name;
  gpu::FaultKind point;
  // A new drawable size: the renderer makes its textures and buffers again, where one-time
  // submissions, allocations and mappings happen.
  bool rebuild;
};

void PrintTo(const PlannedLoss& loss, std::ostream* out) { *out << loss.name; }

class LostDevice : public VulkanTest, public testing::WithParamInterface<PlannedLoss> {};

// Wherever the driver reports the loss, the device says so from then on, the frames skip, and
// no frame drawn on it reaches the layer's sink: what it holds is not a picture.
TEST_P(LostDevice, ALossAtAnyPointIsNotedAndPresentsNothing) {
  device->mediaClock().setManual(5.0);
  auto renderer = GlyphfallRenderer::create(device);
  ASSERT_TRUE(renderer);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setDrawableSize({64, 48});
  std::atomic<int> presented{0};
  layer.setPresentationSink([&](const gpu::Texture&) { ++presented; });
  renderer->render(layer);
  device->waitUntilIdle();
  ASSERT_EQ(presented.load(), 1);
  ASSERT_FALSE(device->isLost());

  device->failNext(GetParam().point, 1);
  if (GetParam().rebuild) layer.setDrawableSize({80, 60});
  for (int f = 0; f < 5; ++f) {
    device->mediaClock().advance(1.0 / 60);
    renderer->render(layer);
  }
  device->waitUntilIdle();
  EXPECT_TRUE(device->isLost());
  EXPECT_EQ(presented.load(), 1);
  EXPECT_EQ(TA::inflight(*renderer).count(), 3) << "every skipped frame gave its place back";
  layer.setPresentationSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Points, LostDevice,
                         testing::Values(PlannedLoss{"Submit", gpu::FaultKind::LossAtSubmit, false},
                                         PlannedLoss{"Wait", gpu::FaultKind::LossAtWait, false},
                                         PlannedLoss{"SetUpSubmit", gpu::FaultKind::LossAtSubmit, true},
                                         PlannedLoss{"SetUpWait", gpu::FaultKind::LossAtWait, true},
                                         PlannedLoss{"Map", gpu::FaultKind::LossAtMap, true},
                                         PlannedLoss{"Allocate", gpu::FaultKind::LossAtAllocate, true}),
                         [](const testing::TestParamInfo<PlannedLoss>& p) { return std::string(p.param.name); });

}  // namespace
