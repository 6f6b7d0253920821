#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "render/gpu/soft/shaders/KernelSupport.h"
#include "render/gpu/soft/exec/PassExecutor.h"
#include "render/gpu/soft/shaders/Programs.h"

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
  for (int n : {4097, 5120, 7680, 8192, 8284, 10240, 15360, 16384}) upTo16384 = std::max(upTo16384, directSampleError(n));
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

TEST(FullScreenPass, StaysWithinOneStepOfTheFloatKernelAtTheEdges) {
  const PostCase cases[] = {
      {"copy", 37, 5, 9, 1, uniforms(37, 5, 0, 0, 0, 0)},
      {"one pixel", 1, 1, 1, 1, uniforms(1, 1, 0, 0.16f, 0.35f, 0)},
      {"odd width, all effects", 203, 61, 50, 15, uniforms(203, 61, 0.55f, 0.16f, 0.35f, 0.05f)},
      {"bloom at its fixed-point ceiling", 64, 16, 16, 4, uniforms(64, 16, 3.0f, 0, 0, 0)},
      {"bloom beyond it", 64, 16, 16, 4, uniforms(64, 16, 3.5f, 0, 0.35f, 0)},
      {"vignette that blacks out the corners", 90, 40, 22, 10, uniforms(90, 40, 1.0f, 0, 4.0f, 0)},
      {"bloom texture one texel wide", 12, 12, 1, 3, uniforms(12, 12, 0.8f, 0, 0, 0)},
  };
  const SamplerMode linear{.minFilter = gpu::SamplerMinMagFilter::Linear, .magFilter = gpu::SamplerMinMagFilter::Linear};
  std::mt19937 rng(5);
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = noise(static_cast<std::size_t>(c.w * c.h * 4), rng);
    auto bloom = noise(static_cast<std::size_t>(c.bloomW * c.bloomH * 4), rng);
    DrawJob draw;
    draw.vertex = Program::VPost, draw.fragment = Program::FPost, draw.count = 3, draw.uniforms = c.u;
    draw.textures[0] = SampledImage{Image{scene.data(), c.w, c.h, static_cast<std::size_t>(c.w) * 4, true}, linear};
    draw.textures[1] = SampledImage{Image{bloom.data(), c.bloomW, c.bloomH, static_cast<std::size_t>(c.bloomW) * 4, true}, linear};
    std::vector<std::uint8_t> pictures[2];
    for (int reference = 0; reference < 2; ++reference) {
      WorkerPool workers(3);
      PassExecutor executor;
      executor.useReferenceKernels(reference == 1);
      pictures[reference].assign(scene.size(), 7);
      const Image target{pictures[reference].data(), c.w, c.h, static_cast<std::size_t>(c.w) * 4, true};
      executor.run(workers, target, std::nullopt, std::span(&draw, 1));
    }
    int worst = 0;
    for (std::size_t i = 0; i < scene.size(); ++i) worst = std::max(worst, std::abs(pictures[0][i] - pictures[1][i]));
    EXPECT_LE(worst, 1);
    for (std::size_t i = 3; i < scene.size(); i += 4) ASSERT_EQ(pictures[0][i], 255) << "opaque at " << i / 4;
    if (c.u.bloom == 0.0f && c.u.scan == 0.0f && c.u.vignette == 0.0f) {
      EXPECT_EQ(pictures[0], pictures[1]) << "a copy is exact";
    }
  }
}

}  // namespace
