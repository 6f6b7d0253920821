/*
 * Renders triangles into small targets and compares the pixels read back with exact bytes. One
 * test works out a blended quad by hand, the other copies a texture over the whole target. Both go
 * through one helper that records a single pass, commits it and waits, so the target can be read
 * as soon as it returns.
 */
#include <gtest/gtest.h>

#include "tests/gpu/GpuHarness.h"

namespace {

class Draw : public GpuTest {};

using gpu::LoadAction;

// One draw into a fresh pass that loads the target as it is.
void draw(TestGpu& gpu, const std::shared_ptr<gpu::Texture>& target, const std::shared_ptr<gpu::RenderPipelineState>& p,
          const std::shared_ptr<gpu::Buffer>& vertices, std::size_t count, std::shared_ptr<gpu::Texture> texture,
          std::shared_ptr<gpu::SamplerState> sampler) {
  auto cb = gpu.queue->commandBuffer();
  // Blending needs the texels already in the target, so the pass must load them and not clear.
  auto enc = cb->renderCommandEncoder(TestGpu::pass(target, LoadAction::Load));
  enc->setRenderPipelineState(p);
  // The full-screen draw passes no vertices, and slot 0 then stays unset.
  if (vertices) enc->setVertexBuffer(vertices, 0, 0);
  enc->setFragmentTexture(std::move(texture), 0);
  enc->setFragmentSamplerState(std::move(sampler), 0);
  enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, count);
  enc->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
}

TEST_P(Draw, QuadBlendsOverTheDestinationBySourceAlpha) {
  TestGpu gpu(GetParam());
  // Atlas: one texel of alpha 128 (nearest sampling reads it everywhere).
  auto atlas = gpu.texture(1, 1, {255, 255, 255, 128}, gpu::PixelFormat::RGBA8Unorm);
  auto target = gpu.texture(4, 4, Bytes(4 * 4 * 4, 0));
  Bytes dst(4 * 4 * 4);
  for (std::size_t i = 0; i < 16; ++i)
    dst[i * 4 + 0] = 200, dst[i * 4 + 1] = 100, dst[i * 4 + 2] = 0, dst[i * 4 + 3] = 255;
  target->replaceRegion(gpu::Region::make2D(0, 0, 4, 4), 0, dst.data(), 16);
  // The quad covers the pixel centres 1.5 and 2.5 on each axis, four pixels in all. Its diagonal
  // runs through two of them, and each must belong to just one triangle: blended twice, blue would
  // fall from 100 to about 50.
  auto vb = gpu.vertices(quad(4, 4, 1, 1, 3, 3, 0, 0, 1, 1, {1.0f, 0.5f, 0.0f, 1.0f}));
  draw(gpu, target, gpu.pipeline("v_main", "f_main", kSourceOver), vb, 6, atlas,
       gpu.sampler(gpu::SamplerMinMagFilter::Nearest));

  // a = 128/255. B: 0*a + 200/255*(1-a) -> 99.6 -> 100 (0.3906*255 = 99.61); G: 0.5a + 100/255(1-a) -> 113.9 -> 114;
  // R: 1*a + 0 -> 128; A: a*a + 1*(1-a) -> 0.2520 + 0.4980 = 0.7500 -> 191.
  const Bytes px = TestGpu::read(*target);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
      const std::size_t i = static_cast<std::size_t>(y * 4 + x) * 4;
      const Bytes got(px.begin() + i, px.begin() + i + 4);
      EXPECT_EQ(got, inside ? Bytes({100, 114, 128, 191}) : Bytes({200, 100, 0, 255})) << x << "," << y;
    }
}

TEST_P(Draw, FullScreenTriangleCopiesATextureUprightOverEveryPixel) {
  TestGpu gpu(GetParam());
  constexpr std::size_t W = 67, H = 35;  // not multiples of the tile size
  Bytes src(W * H * 4);
  // Neighbouring texels and neighbouring rows differ in every byte, so a copy shifted by one of
  // either shows.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 251);
  auto source = gpu.texture(W, H, src);
  auto target = gpu.texture(W, H, Bytes(W * H * 4, 0));
  // The sampler is linear, but source and target are the same size, so samples fall on texel
  // centres and return the texels unmixed.
  draw(gpu, target, gpu.pipeline("v_post", "f_copy"), nullptr, 3, source, gpu.sampler());
  EXPECT_EQ(TestGpu::read(*target), src);
}

INSTANTIATE_TEST_SUITE_P(Devices, Draw, testing::ValuesIn(testDevices()), deviceName);

}  // namespace
