#include <gtest/gtest.h>

#include <cmath>

#include "SoftGpu.h"

namespace {

Bytes blurred(SoftGpu& gpu, float sigma, gpu::EdgeMode edge, std::size_t w, std::size_t h, const Bytes& src) {
  auto source = gpu.texture(w, h, src);
  auto destination = gpu.texture(w, h, Bytes(w * h * 4, 99));
  auto blur = gpu.device->newGaussianBlur(sigma);
  blur->setEdgeMode(edge);
  auto cb = gpu.queue->commandBuffer();
  blur->encode(*cb, source, destination);
  cb->commit();
  cb->waitUntilCompleted();
  return SoftGpu::read(*destination);
}

TEST(Blur, ImpulseSpreadsIntoANormalisedGaussian) {
  SoftGpu gpu;
  constexpr std::size_t N = 21, C = 10;
  Bytes src(N * N * 4, 0);
  for (std::size_t c = 0; c < 4; ++c) src[(C * N + C) * 4 + c] = 255;
  const float sigma = 1.6875f;
  const Bytes out = blurred(gpu, sigma, gpu::EdgeMode::Clamp, N, N, src);
  double sum = 0.0, norm = 0.0;
  for (int k = -6; k <= 6; ++k) norm += std::exp(-k * k / (2.0 * sigma * sigma));
  for (std::size_t y = 0; y < N; ++y)
    for (std::size_t x = 0; x < N; ++x) {
      const double dx = double(x) - C, dy = double(y) - C;
      const bool inKernel = std::abs(dx) <= 6 && std::abs(dy) <= 6;  // half-width ceil(3 sigma) = 6
      const double expected = inKernel ? 255.0 * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma)) / (norm * norm) : 0.0;
      const std::uint8_t g = out[(y * N + x) * 4 + 1];
      EXPECT_NEAR(g, expected, 0.5 + 1e-3) << x << "," << y;
      sum += g;
    }
  EXPECT_NEAR(sum, 255.0, 30.0) << "rounding each texel keeps the total near the impulse";
}

TEST(Blur, SmallSigmaCopiesAndTheEdgeModeDecidesWhatLiesOutside) {
  SoftGpu gpu;
  constexpr std::size_t W = 9, H = 7;
  Bytes pattern(W * H * 4);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 29);
  for (float sigma : {0.0f, 0.1f, 0.15f}) EXPECT_EQ(blurred(gpu, sigma, gpu::EdgeMode::Clamp, W, H, pattern), pattern) << sigma;

  const Bytes flat(W * H * 4, 200);
  EXPECT_EQ(blurred(gpu, 1.0f, gpu::EdgeMode::Clamp, W, H, flat), flat) << "clamped edges keep a flat image flat";
  const Bytes zero = blurred(gpu, 1.0f, gpu::EdgeMode::Zero, W, H, flat);
  EXPECT_LT(zero[0], 150) << "the corner loses what lies outside";
  EXPECT_EQ(zero[(3 * W + 4) * 4], 200) << "the middle texel's kernel (half-width 3) lies wholly inside";
}

TEST(Blur, MismatchedSizesAreDropped) {
  SoftGpu gpu;
  auto source = gpu.texture(4, 4, Bytes(64, 255));
  auto destination = gpu.texture(4, 3, Bytes(48, 9));
  auto cb = gpu.queue->commandBuffer();
  gpu.device->newGaussianBlur(1.0f)->encode(*cb, source, destination);
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(SoftGpu::read(*destination), Bytes(48, 9));
}

}  // namespace
