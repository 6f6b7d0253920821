#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "gpu/soft/exec/PassExecutor.h"
#include "gpu/soft/pixel/SimdPath.h"
#include "gpu/soft/shaders/KernelSupport.h"
#include "gpu/soft/shaders/Programs.h"

namespace {

using namespace gpu::soft;

// How far the scene's bilinear weights at pixel centres stray from 0 or 1 on a target of n
// pixels along one axis, or infinity when a pixel's nearest texel is not its own.
float directSampleError(int n) {
  const float size = static_cast<float>(n);
  const Primitive p = setUpTriangle(runVPost(0, size, size), runVPost(1, size, size), runVPost(2, size, size), 2);
  float worst = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float t = p.planes[0].at(centre(i), 0.0f);
    const Axis a = setUpAxis(t, n, 1, gpu::SamplerMinMagFilter::Linear, gpu::SamplerAddressMode::ClampToEdge);
    const bool second = a.weight >= 0.5f;
    if ((second ? a.second : a.first) != i) return INFINITY;
    worst = std::max(worst, second ? 1.0f - a.weight : a.weight);
  }
  return worst;
}

TEST(FullScreenPass, SceneSamplesSitOnTheirTexelsAtEverySize) {
  // The error doubles with each doubling of the size (float's spacing near the coordinate): up to
  // 4096 pixels within 2^-12, up to 16384 within 2^-10. Reading the texel then moves a channel by
  // at most a quarter of a unorm step, which can change its rounding by one step at most.
  float upTo4096 = 0.0f, upTo16384 = 0.0f;
  for (int n = 1; n <= 4096; ++n) upTo4096 = std::max(upTo4096, directSampleError(n));
  for (int n : {4097, 5120, 7680, 8192, 8284, 10240, 15360, 16384})
    upTo16384 = std::max(upTo16384, directSampleError(n));
  EXPECT_LE(upTo4096, 0x1p-12f);
  EXPECT_LE(upTo16384, 0x1p-10f);
  EXPECT_LE(upTo16384, kMaxDirectWeightError) << "the band kernel takes every size up to 16384";
}

// Pictures of the post pass drawn by the band kernel and by the per-pixel float kernel.
struct PostCase {
  const char* name;
  int w, h, bloomW, bloomH;
  PostU u;
};

std::vector<std::uint8_t> noise(std::size_t n, std::mt19937& rng) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng());
  return v;
}

PostU uniforms(int w, int h, float bloom, float scan, float vignette, float flicker) {
  return PostU{{static_cast<float>(w), static_cast<float>(h)}, 7.5f, bloom, scan, vignette, flicker, 0.0f};
}

// The draw into a w x h target by the fast kernels on each instruction-set path (which must agree
// byte for byte) and by the reference kernels: {fast, reference}.
std::array<std::vector<std::uint8_t>, 2> drawBoth(const DrawJob& draw, int w, int h) {
  std::array<std::vector<std::uint8_t>, 2> pictures;
  std::vector<std::uint8_t> baseline;
  for (int run = 0; run < 3; ++run) {
    // Runs: the baseline path, the widest path, the reference kernels.
    simd::setActivePath(run == 0 ? simd::Path::Baseline : simd::bestPath());
    WorkerPool workers(3);
    PassExecutor executor;
    executor.useReferenceKernels(run == 2);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(w * h * 4), 7);
    const Image target{picture.data(), w, h, static_cast<std::size_t>(w) * 4, true};
    executor.run(workers, target, std::nullopt, std::span(&draw, 1));
    if (run == 0) {
      baseline = picture;
    } else if (run == 1) {
      EXPECT_TRUE(picture == baseline) << "the widest path differs from the baseline";
    }
    pictures[run == 2 ? 1 : 0] = std::move(picture);
  }
  simd::setActivePath(simd::bestPath());
  return pictures;
}

int maxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

const SamplerMode kLinear{.minFilter = gpu::SamplerMinMagFilter::Linear, .magFilter = gpu::SamplerMinMagFilter::Linear};

// The case's post draw over its scene and bloom texels (BGRA, linear filter).
DrawJob postDraw(const PostCase& c, std::vector<std::uint8_t>& scene, std::vector<std::uint8_t>& bloom) {
  DrawJob draw;
  draw.vertex = Program::VPost, draw.fragment = Program::FPost, draw.count = 3, draw.uniforms = c.u;
  draw.textures[0] = SampledImage{Image{scene.data(), c.w, c.h, static_cast<std::size_t>(c.w) * 4, true}, kLinear};
  draw.textures[1] =
      SampledImage{Image{bloom.data(), c.bloomW, c.bloomH, static_cast<std::size_t>(c.bloomW) * 4, true}, kLinear};
  return draw;
}

TEST(FullScreenPass, StaysWithinOneStepOfTheFloatKernelAtTheEdges) {
  const PostCase cases[] = {
      {"copy", 37, 5, 9, 1, uniforms(37, 5, 0, 0, 0, 0)},
      {"one pixel", 1, 1, 1, 1, uniforms(1, 1, 0, 0.16f, 0.35f, 0)},
      {"odd width, all effects", 203, 61, 50, 15, uniforms(203, 61, 0.55f, 0.16f, 0.35f, 0.05f)},
      {"bloom at its fixed-point ceiling", 64, 16, 16, 4, uniforms(64, 16, 3.0f, 0, 0, 0)},
      {"bloom beyond it", 64, 16, 16, 4, uniforms(64, 16, 3.5f, 0, 0.35f, 0)},
      {"vignette that blacks out the corners", 90, 40, 22, 10, uniforms(90, 40, 1.0f, 0, 4.0f, 0)},
      {"bloom texture one texel wide", 12, 12, 1, 3, uniforms(12, 12, 0.8f, 0, 0, 0)},
      // Rows that end in a group of four pixels after the widest vectors, then a last pixel.
      {"scanlines and flicker, no bloom", 13, 9, 4, 3, uniforms(13, 9, 0, 0.16f, 0, 0.05f)},
      {"bloom and scanlines", 29, 7, 7, 2, uniforms(29, 7, 0.55f, 0.3f, 0, 0)},
      {"CRT at its extremes", 45, 11, 11, 3, uniforms(45, 11, 1.0f, 1.0f, 0.001f, 1.0f)},
  };
  std::mt19937 rng(5);
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = noise(static_cast<std::size_t>(c.w * c.h * 4), rng);
    auto bloom = noise(static_cast<std::size_t>(c.bloomW * c.bloomH * 4), rng);
    const DrawJob draw = postDraw(c, scene, bloom);
    const auto [fast, reference] = drawBoth(draw, c.w, c.h);
    EXPECT_LE(maxDifference(fast, reference), 1);
    for (std::size_t i = 3; i < fast.size(); i += 4) ASSERT_EQ(fast[i], 255) << "opaque at " << i / 4;
    if (c.u.bloom == 0.0f && c.u.scan == 0.0f && c.u.vignette == 0.0f) {
      EXPECT_EQ(fast, reference) << "a copy is exact";
    }
  }
}

// The set-up kept between frames (columns, vignette terms) follows changes of size, bloom amount,
// bloom texture and vignette from one frame to the next on one executor.
TEST(FullScreenPass, FramesThatChangeTheLayoutAreDrawnAsFresh) {
  const PostCase frames[] = {
      {"first", 64, 16, 16, 4, uniforms(64, 16, 0.5f, 0, 0.3f, 0)},
      {"stronger bloom", 64, 16, 16, 4, uniforms(64, 16, 1.5f, 0, 0.3f, 0)},
      {"stronger vignette", 64, 16, 16, 4, uniforms(64, 16, 1.5f, 0, 0.9f, 0)},
      {"another bloom texture", 64, 16, 13, 5, uniforms(64, 16, 1.5f, 0, 0.9f, 0)},
      {"another size", 40, 24, 10, 6, uniforms(40, 24, 1.5f, 0, 0.9f, 0)},
      {"bloom off", 40, 24, 10, 6, uniforms(40, 24, 0, 0, 0.9f, 0)},
      {"back to the first", 64, 16, 16, 4, uniforms(64, 16, 0.5f, 0, 0.3f, 0)},
  };
  std::mt19937 rng(11);
  WorkerPool workers(2);
  PassExecutor kept;
  for (const PostCase& c : frames) {
    SCOPED_TRACE(c.name);
    auto scene = noise(static_cast<std::size_t>(c.w * c.h * 4), rng);
    auto bloom = noise(static_cast<std::size_t>(c.bloomW * c.bloomH * 4), rng);
    const DrawJob draw = postDraw(c, scene, bloom);
    std::vector<std::uint8_t> picture(scene.size());
    kept.run(workers, Image{picture.data(), c.w, c.h, static_cast<std::size_t>(c.w) * 4, true}, std::nullopt,
             std::span(&draw, 1));
    EXPECT_TRUE(picture == drawBoth(draw, c.w, c.h)[0]) << "differs from a fresh executor's";
  }
}

// f_copy, the downsample into the bloom chain, reads its texels directly with the float kernel's
// arithmetic: exact at sizes that are and are not multiples of four, from sources one or two
// texels wide, into one-pixel targets, magnified, with the nearest filter and a wrapping address.
TEST(FullScreenPass, CopyIsExact) {
  const SamplerMode nearest{};
  const SamplerMode repeat{.minFilter = gpu::SamplerMinMagFilter::Linear,
                           .magFilter = gpu::SamplerMinMagFilter::Linear,
                           .sAddress = gpu::SamplerAddressMode::Repeat,
                           .tAddress = gpu::SamplerAddressMode::Repeat};
  const struct {
    const char* name;
    int w, h, sourceW, sourceH;
    SamplerMode mode;
  } cases[] = {
      {"a quarter of the size", 16, 8, 64, 32, kLinear},
      {"a quarter, a width no multiple of eight", 21, 6, 84, 24, kLinear},
      {"a quarter, sizes not multiples of four", 50, 15, 203, 61, kLinear},
      {"source one texel wide", 3, 5, 1, 13, kLinear},
      {"source two texels wide", 1, 3, 2, 13, kLinear},
      {"one pixel from a wide source", 1, 1, 9, 4, kLinear},
      {"magnified", 37, 23, 9, 5, kLinear},
      {"magnified, repeating", 37, 23, 9, 5, repeat},
      {"nearest", 21, 7, 85, 30, nearest},
  };
  std::mt19937 rng(9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = noise(static_cast<std::size_t>(c.sourceW * c.sourceH * 4), rng);
    DrawJob draw;
    draw.vertex = Program::VPost, draw.fragment = Program::FCopy, draw.count = 3;
    draw.textures[0] =
        SampledImage{Image{source.data(), c.sourceW, c.sourceH, static_cast<std::size_t>(c.sourceW) * 4, true}, c.mode};
    const auto [fast, reference] = drawBoth(draw, c.w, c.h);
    EXPECT_TRUE(fast == reference) << "largest difference " << maxDifference(fast, reference);
    EXPECT_NE(fast, std::vector<std::uint8_t>(fast.size(), 7)) << "drawn";
  }
}

}  // namespace
