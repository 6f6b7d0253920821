#include <gtest/gtest.h>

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

}  // namespace
