/*
 * Clears a small target on each test device and reads back every texel, to check that clear
 * colours are clamped, rounded and stored in the byte order of the target's format.
 */
#include <gtest/gtest.h>

#include "tests/gpu/GpuHarness.h"

namespace {

class Pass : public GpuTest {};

TEST_P(Pass, ClearWritesTheClearColourInTheTargetsByteOrder) {
  struct Case {
    gpu::PixelFormat format;
    Bytes expected;
  } cases[] = {{gpu::PixelFormat::BGRA8Unorm, {51, 128, 255, 0}}, {gpu::PixelFormat::RGBA8Unorm, {255, 128, 51, 0}}};
  for (const auto& c : cases) {
    TestGpu gpu(GetParam());
    // Every byte starts as 7, a value neither expected colour contains, so a texel the clear
    // missed fails the comparison.
    auto target = gpu.texture(5, 3, Bytes(5 * 3 * 4, 7), c.format);
    auto cb = gpu.queue->commandBuffer();
    // Red 1.2 clamps to 255, green 0.5 rounds to 128, blue 0.2 to 51.
    cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear, {1.2, 0.5, 0.2, 0.0}))->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const Bytes px = TestGpu::read(*target);
    for (std::size_t i = 0; i < px.size(); i += 4)
      ASSERT_EQ(Bytes(px.begin() + i, px.begin() + i + 4), c.expected) << "texel " << i / 4;
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, Pass, testing::ValuesIn(testDevices()), deviceName);

}  // namespace
