/*
 * Blurs small textures on a device and compares the bytes read back with what a Gaussian should
 * give, either from the formula or from a slow blur computed here on the CPU. In the table-driven
 * tests a case yields its source texels, which go once through the device and once through the CPU
 * blur, and the two results are compared byte by byte. Tests on the device list allow a rounding
 * step, while those on the software device alone also demand equal bytes between kernels, worker
 * counts and instruction sets. The random texels come from one generator per test, so the order of
 * the cases decides their content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "gpu/soft/api/SoftDevice.h"
#include "gpu/soft/kernels/BlurKernel.h"
#include "gpu/soft/pixel/SimdPath.h"
#include "tests/gpu/GpuHarness.h"

namespace {

class Blur : public GpuTest {};

// Runs one blur from upload to read-back and returns once the device has finished. The destination
// starts with 99 in every byte, so texels the blur fails to write do not pass for black ones.
Bytes blurred(TestGpu& gpu, float sigma, gpu::EdgeMode edge, std::size_t w, std::size_t h, const Bytes& src) {
  auto source = gpu.texture(w, h, src);
  auto destination = gpu.texture(w, h, Bytes(w * h * 4, 99));
  auto blur = gpu.device->newGaussianBlur(sigma);
  blur->setEdgeMode(edge);
  auto cb = gpu.queue->commandBuffer();
  blur->encode(*cb, source, destination);
  cb->commit();
  cb->waitUntilCompleted();
  return TestGpu::read(*destination);
}

TEST_P(Blur, ImpulseSpreadsIntoANormalisedGaussian) {
  TestGpu gpu(GetParam());
  // The impulse sits at (10, 10) and the kernel reaches 6 texels, so it touches columns and rows 4
  // to 16 only. The edge mode therefore has no part in the result.
  constexpr std::size_t N = 21, C = 10;
  Bytes src(N * N * 4, 0);
  for (std::size_t c = 0; c < 4; ++c) src[(C * N + C) * 4 + c] = 255;
  const float sigma = 1.6875f;
  const Bytes out = blurred(gpu, sigma, gpu::EdgeMode::Clamp, N, N, src);
  double sum = 0.0, norm = 0.0;
  // This is the sum of the weights along one axis. The two-dimensional kernel is the product of
  // two such rows, which is why the expected value is divided by norm twice: the centre gets about
  // 255 / 4.23 / 4.23 = 14.25.
  for (int k = -6; k <= 6; ++k) norm += std::exp(-k * k / (2.0 * sigma * sigma));
  for (std::size_t y = 0; y < N; ++y)
    for (std::size_t x = 0; x < N; ++x) {
      const double dx = double(x) - C, dy = double(y) - C;
      const bool inKernel = std::abs(dx) <= 6 && std::abs(dy) <= 6;  // half-width ceil(3 sigma) = 6
      const double expected =
          inKernel ? 255.0 * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma)) / (norm * norm) : 0.0;
      // Reads channel 1 alone; the impulse was lit in all four channels alike.
      const std::uint8_t g = out[(y * N + x) * 4 + 1];
      EXPECT_NEAR(g, expected, 1.0 + 1e-3) << x << "," << y;  // a fast kernel may round one step off
      sum += g;
    }
  EXPECT_NEAR(sum, 255.0, 30.0) << "rounding each texel keeps the total near the impulse";
}

TEST_P(Blur, SmallSigmaCopiesAndTheEdgeModeDecidesWhatLiesOutside) {
  TestGpu gpu(GetParam());
  constexpr std::size_t W = 9, H = 7;
  Bytes pattern(W * H * 4);
  // 29 is odd and there are 252 bytes, so modulo 256 no value occurs twice: any mixing or shifting
  // of texels breaks the equality below.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 29);
  for (float sigma : {0.0f, 0.1f, 0.15f})
    EXPECT_EQ(blurred(gpu, sigma, gpu::EdgeMode::Clamp, W, H, pattern), pattern) << sigma;

  const Bytes flat(W * H * 4, 200);
  EXPECT_EQ(blurred(gpu, 1.0f, gpu::EdgeMode::Clamp, W, H, flat), flat) << "clamped edges keep a flat image flat";
  // In the corner only the centre and one side of the kernel meet the image, about 0.70 of the
  // weight along each axis. That leaves roughly 200 * 0.70 * 0.70 = 98, well under the limit of
  // 150.
  const Bytes zero = blurred(gpu, 1.0f, gpu::EdgeMode::Zero, W, H, flat);
  EXPECT_LT(zero[0], 150) << "the corner loses what lies outside";
  EXPECT_EQ(zero[(3 * W + 4) * 4], 200) << "the middle texel's kernel (half-width 3) lies wholly inside";
}

// The blur written out texel by texel: a row sum w0 * c + wk * (left + right) with the edge or zero
// beyond the ends, then the same down each column, where a row beyond the ends adds nothing.
Bytes referenceBlur(const Bytes& src, int w, int h, float sigma, bool clamp, bool swap) {
  // weights[0] belongs to the centre and weights[k] to both texels at distance k, so the
  // half-width is one less than the size.
  const std::vector<float> weights = gpu::soft::gaussianWeights(sigma);
  const int r = static_cast<int>(weights.size()) - 1;
  // The row sums stay in float and are rounded only after the column pass; rounding here as well
  // would add a second error and break the exact comparison with the reference kernel.
  std::vector<float> rows(src.size());
  // Handles only x beyond the ends; y must already lie inside the image, which the row pass
  // ensures.
  auto texel = [&](int x, int y, int c) {
    if (x < 0 || x >= w) {
      if (!clamp) return 0.0f;
      x = x < 0 ? 0 : w - 1;
    }
    return gpu::soft::kUnormToFloat[src[static_cast<std::size_t>((y * w + x) * 4 + c)]];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        float acc = weights[0] * texel(x, y, c);
        // Left and right are added before the weight is applied. Float sums depend on their order,
        // and a test below demands byte equality, so regrouping this can make it fail.
        for (int k = 1; k <= r; ++k)
          acc += weights[static_cast<std::size_t>(k)] * (texel(x - k, y, c) + texel(x + k, y, c));
        rows[static_cast<std::size_t>((y * w + x) * 4 + c)] = acc;
      }
  // Yields null only in zero mode and only for a row outside the image, so the centre row(y) can
  // be read without a check.
  auto row = [&](int y) -> const float* {
    if (y < 0 || y >= h) {
      if (!clamp) return nullptr;
      y = y < 0 ? 0 : h - 1;
    }
    return rows.data() + static_cast<std::size_t>(y * w * 4);
  };
  Bytes out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::size_t i = static_cast<std::size_t>(x * 4 + c);
        float acc = weights[0] * row(y)[i];
        for (int k = 1; k <= r; ++k) {
          const float *up = row(y - k), *down = row(y + k);
          // With three rows in zero mode, y = 0 has only the lower row for k = 1 and 2, and
          // neither from k = 3 on. Clamped rows are never null and take the first branch.
          if (up && down)
            acc += weights[static_cast<std::size_t>(k)] * (up[i] + down[i]);
          else if (up || down)
            acc += weights[static_cast<std::size_t>(k)] * (up ? up : down)[i];
        }
        // Maps channel 0 to 2 and 2 to 0, and leaves green and alpha where they are.
        const int to = swap && c != 1 && c != 3 ? 2 - c : c;
        out[static_cast<std::size_t>((y * w + x) * 4 + to)] = gpu::soft::floatToUnorm(acc);
      }
  return out;
}

enum class Fill { Noise, Sparse, Impulse, White };

// The source texture is BGRA in every case; only the destination's format varies. Rows that leave
// out the fill get noise.
struct Case {
  std::size_t w, h;
  float sigma;
  gpu::EdgeMode edge;
  gpu::PixelFormat destination;
  Fill fill = Fill::Noise;
};

// Noise with many zeros; opaque black with a few lit texels (blocks and windows of one value); one
// lit texel; or all white, which any loss in the sums would show.
Bytes source(const Case& c, std::mt19937& rng) {
  Bytes src(c.w * c.h * 4);
  for (std::size_t i = 0; i < src.size(); i += 4)
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t& b = src[i + k];
      switch (c.fill) {
        // The first draw makes about a third of the bytes zero, and only the others take a second
        // draw. How far the generator advances thus depends on the data, so adding or moving a
        // case changes the noise of those after it.
        case Fill::Noise: b = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng()); break;
        case Fill::Sparse: b = k == 3 ? 255 : 0; break;
        // i is the offset of a texel, so all four of its channels light up. For 29 x 23 that is
        // row 11, column 9: (11 * 29 + 9) * 4 = 1312.
        case Fill::Impulse: b = i == (c.h / 2 * c.w + c.w / 3) * 4 ? 255 : 0; break;
        case Fill::White: b = 255; break;
      }
    }
  // Lights about one texel in 60 with a random colour and leaves alpha at 255.
  if (c.fill == Fill::Sparse)
    for (std::size_t i = 0; i < src.size(); i += 4)
      if (rng() % 60 == 0)
        for (std::size_t k = 0; k < 3; ++k) src[i + k] = static_cast<std::uint8_t>(rng());
  return src;
}

// Sizes under the kernel's half-width leave taps with no row on either side; the RGBA
// destination swaps red and blue; a radius of 24 is the most the fixed-point kernel takes, 27 is
// beyond it; the wide cases are blurred in strips of columns, the tall ones split into bands
// among the workers.
const Case kCases[] = {
    {37, 29, 1.6875f, gpu::EdgeMode::Clamp, gpu::PixelFormat::BGRA8Unorm},
    {37, 29, 1.6875f, gpu::EdgeMode::Zero, gpu::PixelFormat::BGRA8Unorm},
    {5, 3, 2.5f, gpu::EdgeMode::Zero, gpu::PixelFormat::BGRA8Unorm},
    {5, 3, 2.5f, gpu::EdgeMode::Clamp, gpu::PixelFormat::RGBA8Unorm},
    {1, 1, 1.6875f, gpu::EdgeMode::Zero, gpu::PixelFormat::BGRA8Unorm, Fill::White},
    {1, 9, 1.0f, gpu::EdgeMode::Clamp, gpu::PixelFormat::RGBA8Unorm},
    {11, 1, 1.0f, gpu::EdgeMode::Zero, gpu::PixelFormat::BGRA8Unorm},
    {130, 20, 0.9f, gpu::EdgeMode::Zero, gpu::PixelFormat::RGBA8Unorm},
    {300, 40, 1.6875f, gpu::EdgeMode::Clamp, gpu::PixelFormat::BGRA8Unorm, Fill::Sparse},
    {300, 40, 1.6875f, gpu::EdgeMode::Zero, gpu::PixelFormat::RGBA8Unorm, Fill::Sparse},
    {90, 70, 2.5f, gpu::EdgeMode::Clamp, gpu::PixelFormat::BGRA8Unorm, Fill::Sparse},
    {29, 23, 1.6875f, gpu::EdgeMode::Zero, gpu::PixelFormat::BGRA8Unorm, Fill::Impulse},
    {40, 30, 4.5f, gpu::EdgeMode::Clamp, gpu::PixelFormat::BGRA8Unorm, Fill::White},
    {40, 30, 4.5f, gpu::EdgeMode::Zero, gpu::PixelFormat::BGRA8Unorm, Fill::White},
    {70, 60, 8.0f, gpu::EdgeMode::Clamp, gpu::PixelFormat::BGRA8Unorm},
    {70, 60, 9.0f, gpu::EdgeMode::Zero, gpu::PixelFormat::RGBA8Unorm},
    {701, 20, 1.6875f, gpu::EdgeMode::Zero, gpu::PixelFormat::BGRA8Unorm, Fill::Sparse},
    {403, 60, 8.0f, gpu::EdgeMode::Clamp, gpu::PixelFormat::RGBA8Unorm},
    {61, 200, 1.6875f, gpu::EdgeMode::Clamp, gpu::PixelFormat::BGRA8Unorm},
    {61, 200, 4.5f, gpu::EdgeMode::Zero, gpu::PixelFormat::RGBA8Unorm, Fill::Sparse},
};

// Like blurred(), but with the destination format of the case, so an RGBA destination returns its
// bytes with red and blue exchanged.
Bytes blurOnce(TestGpu& gpu, const Case& c, const Bytes& src) {
  auto texture = gpu.texture(c.w, c.h, src);
  auto destination = gpu.texture(c.w, c.h, Bytes(c.w * c.h * 4, 99), c.destination);
  auto blur = gpu.device->newGaussianBlur(c.sigma);
  blur->setEdgeMode(c.edge);
  auto cb = gpu.queue->commandBuffer();
  blur->encode(*cb, texture, destination);
  cb->commit();
  cb->waitUntilCompleted();
  return TestGpu::read(*destination);
}

Bytes referenceFor(const Case& c, const Bytes& src) {
  return referenceBlur(src, static_cast<int>(c.w), static_cast<int>(c.h), c.sigma, c.edge == gpu::EdgeMode::Clamp,
                       c.destination == gpu::PixelFormat::RGBA8Unorm);
}

int worstDifference(const Bytes& a, const Bytes& b) {
  // Results of different sizes count as 256, more than two bytes can differ by, so they fail
  // whatever the tolerance.
  int worst = a.size() == b.size() ? 0 : 256;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST_P(Blur, StaysWithinOneStepOfTheBlurWrittenOutTexelByTexel) {
  std::mt19937 rng(5);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
    // Made anew for each case and after the trace, so the device goes first: validation messages
    // checked when its handle is released still name the case.
    TestGpu gpu(GetParam());
    const Bytes src = source(c, rng);
    EXPECT_LE(worstDifference(blurOnce(gpu, c, src), referenceFor(c, src)), 1);
  }
}

// The software device's own kernels: the float one gives the texel-by-texel bytes exactly; the
// fixed-point one the same bytes on every instruction set and however many workers share it.
TEST(SoftBlur, ReferenceKernelIsExactAndTheFastOneIsTheSameOnEveryPathAndSplit) {
  std::mt19937 rng(7);
  // Three workers share the reference kernel too, so its exactness must survive the split.
  auto referenceDevice = std::make_shared<gpu::soft::SoftDevice>(3);
  referenceDevice->useReferenceKernels(true);
  TestGpu reference(referenceDevice), one(std::make_shared<gpu::soft::SoftDevice>(1)),
      many(std::make_shared<gpu::soft::SoftDevice>(5));
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
    const Bytes src = source(c, rng);
    EXPECT_EQ(blurOnce(reference, c, src), referenceFor(c, src));
    const Bytes fast = blurOnce(one, c, src);
    EXPECT_EQ(blurOnce(many, c, src), fast);
    gpu::soft::simd::setActivePath(gpu::soft::simd::Path::Baseline);
    EXPECT_EQ(blurOnce(many, c, src), fast);
    // The path is a setting outside the devices and outlives the case. Left at Baseline, the next
    // case would take its fast result on that path too and compare Baseline with itself. The
    // checks above are EXPECT, so a failed one still gets here.
    gpu::soft::simd::setActivePath(gpu::soft::simd::bestPath());
  }
}

// The software device's blur reads rows that its other workers and strips have already written, so
// a texture blurred onto itself must not take the same way as one blurred into another.
TEST(SoftBlur, ATextureBlurredOntoItselfIsBlurredAsFromACopy) {
  std::mt19937 rng(9);
  TestGpu gpu(std::make_shared<gpu::soft::SoftDevice>(3));
  for (const Case& c : {Case{701, 20, 1.6875f, gpu::EdgeMode::Zero, gpu::PixelFormat::BGRA8Unorm},
                        Case{61, 200, 1.6875f, gpu::EdgeMode::Clamp, gpu::PixelFormat::BGRA8Unorm}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // These texels stay on the CPU as the input of the reference, because the blur overwrites the
    // texture they were uploaded to.
    const Bytes src = source(c, rng);
    auto texture = gpu.texture(c.w, c.h, src);
    auto blur = gpu.device->newGaussianBlur(c.sigma);
    blur->setEdgeMode(c.edge);
    auto cb = gpu.queue->commandBuffer();
    blur->encode(*cb, texture, texture);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_LE(worstDifference(TestGpu::read(*texture), referenceFor(c, src)), 1);
  }
}

// The source is white and one row taller than the destination. Any texel blurred despite that
// would turn the nines into something else, while the command buffer itself must still complete.
TEST_P(Blur, MismatchedSizesAreDropped) {
  TestGpu gpu(GetParam());
  auto source = gpu.texture(4, 4, Bytes(64, 255));
  auto destination = gpu.texture(4, 3, Bytes(48, 9));
  auto cb = gpu.queue->commandBuffer();
  gpu.device->newGaussianBlur(1.0f)->encode(*cb, source, destination);
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(TestGpu::read(*destination), Bytes(48, 9));
}

INSTANTIATE_TEST_SUITE_P(Devices, Blur, testing::ValuesIn(testDevices()), deviceName);

}  // namespace
