/*
 * Checks how textures are read on each test device: the filters between and at texel centres, and
 * the address modes outside 0 to 1. Each test draws a tiny red pattern into a slightly larger
 * target, so every pixel's sample position can be worked out by hand, and then compares the red
 * bytes. Both use the same copying fragment function, with the full-screen triangle for filters
 * and a quad with chosen coordinates for address modes.
 */
#include <gtest/gtest.h>

#include "tests/gpu/GpuHarness.h"

namespace {

class Sampling : public GpuTest {};

// Copies a 2 x 2 source (red: 0 255 / 255 0) onto a 6 x 6 target with the full-screen triangle:
// pixel centres 1 and 4 fall on texel centres, 2 and 3 a third and two thirds between them.
Bytes copied(const TestDevice& device, gpu::SamplerMinMagFilter filter) {
  TestGpu gpu(device);
  const Bytes src = {0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 255};  // BGRA
  auto source = gpu.texture(2, 2, src);
  auto target = gpu.texture(6, 6);
  auto cb = gpu.queue->commandBuffer();
  auto enc = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear));
  enc->setRenderPipelineState(gpu.pipeline("v_post", "f_copy"));
  enc->setFragmentTexture(source, 0);
  enc->setFragmentSamplerState(gpu.sampler(filter), 0);
  enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
  enc->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  return TestGpu::read(*target);
}

// Pixel x samples at (x + 0.5) / 3 - 0.5 in texel units, and y likewise. Pixel 2 gives 1/3, so
// linear red in row 1 is 255 / 3 = 85; at (2, 2) the two red texels weigh 2/9 each, and 4/9 of 255
// rounds to 113. Pixel 0 gives -1/3, which clamping turns into the edge texel alone.
TEST_P(Sampling, LinearAndNearestBetweenAndAtTexelCentresWithClampedEdges) {
  struct Case {
    gpu::SamplerMinMagFilter filter;
    int x, y, red;
  } cases[] = {
      {gpu::SamplerMinMagFilter::Linear, 1, 1, 0},    {gpu::SamplerMinMagFilter::Linear, 4, 1, 255},
      {gpu::SamplerMinMagFilter::Linear, 1, 4, 255},  {gpu::SamplerMinMagFilter::Linear, 4, 4, 0},
      {gpu::SamplerMinMagFilter::Linear, 2, 1, 85},   {gpu::SamplerMinMagFilter::Linear, 3, 1, 170},
      {gpu::SamplerMinMagFilter::Linear, 1, 3, 170},  {gpu::SamplerMinMagFilter::Linear, 2, 2, 113},
      {gpu::SamplerMinMagFilter::Linear, 0, 0, 0},    {gpu::SamplerMinMagFilter::Linear, 5, 0, 255},
      {gpu::SamplerMinMagFilter::Linear, 0, 5, 255},  {gpu::SamplerMinMagFilter::Nearest, 2, 1, 0},
      {gpu::SamplerMinMagFilter::Nearest, 3, 1, 255}, {gpu::SamplerMinMagFilter::Nearest, 3, 3, 0},
  };
  const Bytes linear = copied(GetParam(), gpu::SamplerMinMagFilter::Linear);
  const Bytes nearest = copied(GetParam(), gpu::SamplerMinMagFilter::Nearest);
  for (const auto& c : cases) {
    const Bytes& px = c.filter == gpu::SamplerMinMagFilter::Linear ? linear : nearest;
    // Rows are 6 pixels of 4 bytes, and red is byte 2 of a BGRA texel.
    EXPECT_EQ(px[static_cast<std::size_t>(c.y * 6 + c.x) * 4 + 2], c.red)
        << (c.filter == gpu::SamplerMinMagFilter::Linear ? "linear" : "nearest") << " at " << c.x << "," << c.y;
  }
}

TEST_P(Sampling, AddressModesMapCoordinatesBeyondTheEdge) {
  // A 2 x 1 texture (red 0, 255) drawn over 4 x 1 pixels with u from -1 to 1, nearest: texels -2, -1, 0, 1.
  struct Case {
    gpu::SamplerAddressMode mode;
    Bytes red;
  } cases[] = {{gpu::SamplerAddressMode::ClampToEdge, {0, 0, 0, 255}},
               {gpu::SamplerAddressMode::Repeat, {0, 255, 0, 255}},
               {gpu::SamplerAddressMode::MirrorRepeat, {255, 0, 0, 255}},
               {gpu::SamplerAddressMode::MirrorClampToEdge, {255, 0, 0, 255}}};
  // Pixel centres have u = -0.75, -0.25, 0.25 and 0.75, each exactly on a texel centre, so the
  // result depends on the address mode alone. Repeat maps texels -2, -1 to 0, 1; both mirror modes
  // map them to 1, 0, and agree here because u never goes beyond -1 or 1.
  for (const auto& c : cases) {
    TestGpu gpu(GetParam());
    auto source = gpu.texture(2, 1, {0, 0, 0, 255, 0, 0, 255, 255});
    auto target = gpu.texture(4, 1);
    auto cb = gpu.queue->commandBuffer();
    auto enc = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear));
    enc->setRenderPipelineState(gpu.pipeline("v_main", "f_copy"));
    enc->setVertexBuffer(gpu.vertices(quad(4, 1, 0, 0, 4, 1, -1, 0, 1, 1, {1, 1, 1, 1})), 0, 0);
    enc->setFragmentTexture(source, 0);
    enc->setFragmentSamplerState(gpu.device->newSamplerState({.sAddressMode = c.mode}), 0);
    enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 6);
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const Bytes px = TestGpu::read(*target);
    EXPECT_EQ((Bytes{px[2], px[6], px[10], px[14]}), c.red) << static_cast<int>(c.mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, Sampling, testing::ValuesIn(testDevices()), deviceName);

}  // namespace
