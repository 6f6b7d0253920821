#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "render/gpu/soft/exec/PassExecutor.h"
#include "render/gpu/soft/pixel/AlphaCoverage.h"
#include "render/gpu/soft/pixel/Simd.h"
#include "render/gpu/soft/pixel/SimdPath.h"

namespace {

using namespace gpu::soft;

TEST(Kernels, VectorUnormConversionsMatchTheScalarOnesForEveryByte) {
  for (int b = 0; b < 256; b += 4) {
    const simd::F4 f = simd::unormToFloat(simd::I4{b, b + 1, b + 2, b + 3});
    const simd::I4 back = simd::floatToUnorm(f);
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(f[i], kUnormToFloat[static_cast<std::size_t>(b + i)]) << b + i;
      ASSERT_EQ(back[i], b + i);
    }
  }
  const simd::I4 edges = simd::floatToUnorm(simd::F4{-1.0f, __builtin_nanf(""), 2.0f, 0.5f});
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(edges[i], floatToUnorm(std::array{-1.0f, __builtin_nanf(""), 2.0f, 0.5f}[static_cast<std::size_t>(i)]));
}

TEST(Kernels, CoverageNeverCallsARunWithNonZeroAlphaTransparent) {
  std::mt19937 rng(9);
  constexpr int W = 700, H = 3;
  std::vector<std::uint8_t> texels(W * H * 4, 255);
  for (int i = 0; i < W * H; ++i) texels[static_cast<std::size_t>(i) * 4 + 3] = rng() % 40 == 0 ? 1 : 0;
  const Image image{texels.data(), W, H, W * 4, false};
  const auto coverage = AlphaCoverage::build(image);
  ASSERT_TRUE(coverage);
  for (int trial = 0; trial < 20000; ++trial) {
    const int row = static_cast<int>(rng() % H), first = static_cast<int>(rng() % W);
    const int last = std::min(W - 1, first + static_cast<int>(rng() % (trial % 2 ? 12 : 400)));
    bool zero = true;
    for (int x = first; x <= last; ++x) zero = zero && texels[static_cast<std::size_t>(row * W + x) * 4 + 3] == 0;
    // Blocks of four: exact for runs along block edges, never transparent where a texel is not.
    const bool blockAligned = first % 4 == 0 && (last % 4 == 3 || last == W - 1);
    if (!zero || blockAligned) {
      ASSERT_EQ(coverage->zero(row, first, last), zero) << row << ": " << first << ".." << last;
    }
  }
}

// Images backed by vectors, drawn once with the fast kernels and once with the reference ones.
struct Images {
  std::vector<std::vector<std::uint8_t>> store;
  Image make(int w, int h, bool bgra, std::mt19937& rng, float zeroShare) {
    store.emplace_back(static_cast<std::size_t>(w * h * 4));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto& b : store.back()) b = unit(rng) < zeroShare ? 0 : static_cast<std::uint8_t>(rng());
    return Image{store.back().data(), w, h, static_cast<std::size_t>(w) * 4, bgra};
  }
  // Black runs across most of each row, colour bytes only: the dark stretches of a scene, whose
  // lanes the fast kernels skip, beside lit texels and alpha left as it was.
  Image darkened(Image image, std::mt19937& rng) {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width;) {
        const int run = 1 + static_cast<int>(rng() % 40);
        if (rng() % 4 != 0)
          for (int i = x; i < std::min(image.width, x + run); ++i) std::memset(image.row(y) + 4 * i, 0, 3);
        x += run;
      }
    return image;
  }
};

std::vector<std::uint8_t> render(const Image& target, const std::vector<std::uint8_t>& start, std::span<const DrawJob> draws,
                                 bool reference) {
  WorkerPool workers(3);
  PassExecutor executor;
  executor.useReferenceKernels(reference);
  std::vector<std::uint8_t> pixels = start;
  Image t = target;
  t.data = pixels.data();
  executor.run(workers, t, std::nullopt, draws);
  return pixels;
}

// Largest difference of one byte between two pictures of one size.
int maxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Fixed-point kernels may round differently from the float ones, never by more than one step.
TEST(Kernels, FastKernelsStayWithinOneStepOfTheReference) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Images images;
  const SamplerMode linear{.minFilter = gpu::SamplerMinMagFilter::Linear, .magFilter = gpu::SamplerMinMagFilter::Linear};
  const SamplerMode mixed{.minFilter = gpu::SamplerMinMagFilter::Nearest, .magFilter = gpu::SamplerMinMagFilter::Linear};

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int W = 150 + round * 37, H = 90 + round * 23;
    const Image target = images.make(W, H, round % 2 == 0, rng, 0.2f);
    const std::vector<std::uint8_t> start = images.store.back();

    // Glyph quads over an atlas that is mostly transparent, with its coverage map.
    const Image atlasImage = images.make(301, 41, false, rng, 0.8f);  // coverage rows of two words
    const auto coverage = AlphaCoverage::build(atlasImage);
    std::vector<Vtx> quads;
    for (int q = 0; q < 200; ++q) {
      const float x = unit(rng) * 2.2f - 1.1f, y = unit(rng) * 2.2f - 1.1f, w = unit(rng) * 0.6f, h = unit(rng) * 0.6f;
      const float u0 = unit(rng), v0 = unit(rng), u1 = u0 + unit(rng) - 0.3f, v1 = v0 + unit(rng) - 0.3f;
      const float c[4] = {unit(rng), unit(rng), unit(rng), q % 7 == 0 ? 0.5f : 1.0f};
      auto vtx = [&](float px, float py, float u, float v) { return Vtx{{px, py}, {u, v}, {c[0], c[1], c[2], c[3]}}; };
      quads.insert(quads.end(), {vtx(x, y, u0, v0), vtx(x, y - h, u0, v1), vtx(x + w, y - h, u1, v1), vtx(x, y, u0, v0),
                                 vtx(x + w, y - h, u1, v1), vtx(x + w, y, u1, v0)});
    }
    auto job = [](Program vertex, Program fragment, std::size_t count) {
      DrawJob d;
      d.vertex = vertex, d.fragment = fragment, d.count = count;
      return d;
    };
    DrawJob glyphs = job(Program::VMain, Program::FMain, quads.size());
    glyphs.vertices = quads.data();
    // Without a coverage map in one round: transparent lanes are then found from the texels.
    glyphs.textures[0] = SampledImage{atlasImage, round % 3 == 2 ? mixed : linear, round == 3 ? nullptr : coverage.get()};
    glyphs.blend = BlendState{.enabled = true,
                              .sourceRGB = gpu::BlendFactor::SourceAlpha,
                              .sourceAlpha = gpu::BlendFactor::SourceAlpha,
                              .destinationRGB = gpu::BlendFactor::OneMinusSourceAlpha,
                              .destinationAlpha = gpu::BlendFactor::OneMinusSourceAlpha};

    // The full-screen passes, sampling textures of other sizes and byte orders.
    DrawJob copy = job(Program::VPost, Program::FCopy, 3);
    // Noisy textures in even rounds, mostly black ones in odd rounds.
    auto texture = [&](int w, int h, bool bgra) {
      const Image image = images.make(w, h, bgra, rng, 0.1f);
      return round % 2 ? images.darkened(image, rng) : image;
    };
    copy.textures[0] = SampledImage{texture(W / 4 + round, H / 3 + 1, round % 2 == 1), linear};
    DrawJob post = job(Program::VPost, Program::FPost, 3);
    post.textures[0] = SampledImage{texture(W, H, true), linear};
    post.textures[1] = SampledImage{texture(W / 4, H / 4, round % 2 == 0), linear};
    post.uniforms = PostU{.res = {static_cast<float>(W), static_cast<float>(H)},
                          .time = unit(rng) * 100.0f,
                          .bloom = round % 3 == 0 ? 0.0f : unit(rng) * 2.0f,
                          .scan = round == 5 ? 2.5f : round % 2 ? 0.16f : 0.0f,  // 2.5: factors below 0
                          .vignette = round % 4 < 2 ? 0.35f : 0.0f,
                          .flicker = round > 2 ? 0.05f : 0.0f,
                          .pad = 0.0f};

    for (const DrawJob* draw : {&glyphs, &copy, &post}) {
      const auto reference = render(target, start, std::span(draw, 1), true);
      EXPECT_NE(reference, start) << static_cast<int>(draw->fragment);
      // Every instruction-set path gives the baseline's bytes.
      std::vector<std::uint8_t> baseline;
      for (const simd::Path path : {simd::Path::Baseline, simd::bestPath()}) {
        simd::setActivePath(path);
        const auto fast = render(target, start, std::span(draw, 1), false);
        EXPECT_LE(maxDifference(fast, reference), 1) << static_cast<int>(draw->fragment);
        if (baseline.empty()) baseline = fast;
        else EXPECT_TRUE(fast == baseline) << static_cast<int>(draw->fragment) << " on the widest path";
      }
      simd::setActivePath(simd::bestPath());
    }
  }
}

}  // namespace
