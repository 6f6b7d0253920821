#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "gpu/soft/exec/PassExecutor.h"
#include "gpu/soft/pixel/AlphaCoverage.h"
#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/pixel/SimdPath.h"
#include "gpu/soft/shaders/GlyphKernel.h"
#include "gpu/soft/shaders/KernelSupport.h"

namespace {

using namespace gpu::soft;

TEST(Kernels, VectorUnormConversionsMatchTheScalarOnesForEveryByte) {
  // Four bytes fill one vector, so the last step, from 252, tests 252 to 255 and no byte is left
  // out.
  for (int b = 0; b < 256; b += 4) {
    const simd::F4 f = simd::unormToFloat(simd::I4{b, b + 1, b + 2, b + 3});
    const simd::I4 back = simd::floatToUnorm(f);
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(f[i], kUnormToFloat[static_cast<std::size_t>(b + i)]) << b + i;
      ASSERT_EQ(back[i], b + i);
    }
  }
  // Values outside 0 to 1, a NaN and a tie (0.5 times 255 is 127.5) must come out as the scalar
  // function has them, so both versions share one rule for clamping and rounding.
  const simd::I4 edges = simd::floatToUnorm(simd::F4{-1.0f, __builtin_nanf(""), 2.0f, 0.5f});
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(edges[i], floatToUnorm(std::array{-1.0f, __builtin_nanf(""), 2.0f, 0.5f}[static_cast<std::size_t>(i)]));
}

TEST(Kernels, CoverageNeverCallsARunWithNonZeroAlphaTransparent) {
  std::mt19937 rng(9);
  constexpr int W = 700, H = 3;
  std::vector<std::uint8_t> texels(W * H * 4, 255);
  // About one texel in forty gets the smallest non-zero alpha, while colour bytes stay 255, so
  // only the alpha byte can make a run count as transparent.
  for (int i = 0; i < W * H; ++i) texels[static_cast<std::size_t>(i) * 4 + 3] = rng() % 40 == 0 ? 1 : 0;
  const Image image{texels.data(), W, H, W * 4, false};
  const auto coverage = AlphaCoverage::build(image);
  ASSERT_TRUE(coverage);
  for (int trial = 0; trial < 20000; ++trial) {
    const int row = static_cast<int>(rng() % H), first = static_cast<int>(rng() % W);
    // Odd trials take runs of at most 12 texels, which are often fully transparent; even ones take
    // up to 400, which nearly always hold a non-zero alpha. Both are cut at the end of the row.
    const int last = std::min(W - 1, first + static_cast<int>(rng() % (trial % 2 ? 12 : 400)));
    bool zero = true;
    for (int x = first; x <= last; ++x) zero = zero && texels[static_cast<std::size_t>(row * W + x) * 4 + 3] == 0;
    // Blocks of four: exact for runs along block edges, never transparent where a texel is not.
    const bool blockAligned = first % 4 == 0 && (last % 4 == 3 || last == W - 1);
    // A transparent run that ends inside a block may be reported as not transparent. With alpha
    // only at texel 4, the run 5 to 6 is zero but its block 4 to 7 is not, so either answer is
    // accepted; the run 8 to 11 must be exact.
    if (!zero || blockAligned) {
      ASSERT_EQ(coverage->zero(row, first, last), zero) << row << ": " << first << ".." << last;
    }
  }
}

// Images backed by vectors, drawn once with the fast kernels and once with the reference ones.
struct Images {
  // Images point into the inner vectors. When the outer vector grows, those are moved and keep
  // their buffers, so images made earlier stay valid as long as this object lives.
  std::vector<std::vector<std::uint8_t>> store;
  Image make(int w, int h, bool bgra, std::mt19937& rng, float zeroShare) {
    store.emplace_back(static_cast<std::size_t>(w * h * 4));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Each byte is drawn on its own, alpha included, so zeroShare is also roughly the share of
    // fully transparent texels.
    for (auto& b : store.back()) b = unit(rng) < zeroShare ? 0 : static_cast<std::uint8_t>(rng());
    return Image{store.back().data(), w, h, static_cast<std::size_t>(w) * 4, bgra};
  }
  // Black runs across most of each row, colour bytes only: the dark stretches of a scene, whose
  // lanes the fast kernels skip, beside lit texels and alpha left as it was.
  Image darkened(Image image, std::mt19937& rng) {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width;) {
        // Runs are 1 to 40 pixels long and about three in four are blackened. The texels change in
        // place, so the image passed in and the one returned share the same darkened bytes. Alpha
        // is the fourth byte in both byte orders, so clearing three bytes spares it.
        const int run = 1 + static_cast<int>(rng() % 40);
        if (rng() % 4 != 0)
          for (int i = x; i < std::min(image.width, x + run); ++i) std::memset(image.row(y) + 4 * i, 0, 3);
        x += run;
      }
    return image;
  }
};

std::vector<std::uint8_t> render(const Image& target, const std::vector<std::uint8_t>& start,
                                 std::span<const DrawJob> draws, bool reference) {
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
  // Pictures of different sizes score 256, more than two bytes can differ by, so a size mismatch
  // fails a limit on the difference instead of passing on the shared part.
  int worst = a.size() == b.size() ? 0 : 256;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Fixed-point kernels may round differently from the float ones, never by more than one step.
TEST(Kernels, FastKernelsStayWithinOneStepOfTheReference) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Images images;
  const SamplerMode linear{.minFilter = gpu::SamplerMinMagFilter::Linear,
                           .magFilter = gpu::SamplerMinMagFilter::Linear};
  const SamplerMode mixed{.minFilter = gpu::SamplerMinMagFilter::Nearest,
                          .magFilter = gpu::SamplerMinMagFilter::Linear};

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
    glyphs.textures[0] =
        SampledImage{atlasImage, round % 3 == 2 ? mixed : linear, round == 3 ? nullptr : coverage.get()};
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
                          .scan = round == 5  ? 2.5f
                                  : round % 2 ? 0.16f
                                              : 0.0f,  // 2.5: factors below 0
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
        if (baseline.empty())
          baseline = fast;
        else
          EXPECT_TRUE(fast == baseline) << static_cast<int>(draw->fragment) << " on the widest path";
      }
      simd::setActivePath(simd::bestPath());
    }
  }
}

// A glyph's reach leaves out only pixels whose samples are exactly transparent, for quads that
// magnify, shrink or mirror their part of the atlas, with either filter.
TEST(Kernels, GlyphReachLeavesOutOnlyPixelsThatSampleAlphaZero) {
  constexpr int AW = 96, AH = 40;
  std::vector<std::uint8_t> texels(AW * AH * 4, 0);
  for (int y = 14; y < 23; ++y)  // one opaque-ish blob amid transparent margins
    for (int x = 37; x < 51; ++x)
      texels[static_cast<std::size_t>(y * AW + x) * 4 + 3] = static_cast<std::uint8_t>(40 + x);
  const Image atlasImage{texels.data(), AW, AH, AW * 4, false};
  const auto coverage = AlphaCoverage::build(atlasImage);
  ASSERT_TRUE(coverage);
  const SamplerMode linear{.minFilter = gpu::SamplerMinMagFilter::Linear,
                           .magFilter = gpu::SamplerMinMagFilter::Linear};
  const SamplerMode nearest{};
  const struct {
    const char* name;
    float left, top, right, bottom, u0, v0, u1, v1;
    SamplerMode mode;
  } cases[] = {
      {"one to one", 10.3f, 7.6f, 42.3f, 47.6f, 0.25f, 0.0f, 0.5833f, 1.0f, linear},
      {"magnified", 3.0f, 2.0f, 120.7f, 90.2f, 0.3f, 0.2f, 0.6f, 0.7f, linear},
      {"shrunk", 20.5f, 30.5f, 37.5f, 41.5f, 0.0f, 0.0f, 1.0f, 1.0f, linear},
      {"mirrored", 10.3f, 7.6f, 60.3f, 57.6f, 0.6f, 0.7f, 0.3f, 0.2f, linear},
      {"nearest", 10.3f, 7.6f, 60.3f, 57.6f, 0.3f, 0.2f, 0.6f, 0.7f, nearest},
      {"off the target's edge", -30.0f, -20.0f, 40.0f, 30.0f, 0.3f, 0.2f, 0.6f, 0.7f, linear},
  };
  constexpr float TW = 128, TH = 96;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ndc = [&](float x, float y) { return std::array<float, 2>{x / TW * 2 - 1, 1 - y / TH * 2}; };
    auto vertex = [&](float x, float y, float u, float v) {
      const auto p = ndc(x, y);
      return runVMain(Vtx{{p[0], p[1]}, {u, v}, {0.4f, 1.0f, 0.5f, 1.0f}}, TW, TH);
    };
    const ScreenVertex tl = vertex(c.left, c.top, c.u0, c.v0), bl = vertex(c.left, c.bottom, c.u0, c.v1),
                       br = vertex(c.right, c.bottom, c.u1, c.v1), tr = vertex(c.right, c.top, c.u1, c.v0);
    const Primitive rect = mergeRectangle(setUpTriangle(tl, bl, br, 6), setUpTriangle(tl, br, tr, 6), 6);
    ASSERT_EQ(rect.kind, Primitive::Kind::Rectangle);
    DrawJob glyphs;
    glyphs.vertex = Program::VMain, glyphs.fragment = Program::FMain;
    glyphs.textures[0] = SampledImage{atlasImage, c.mode, coverage.get()};
    glyphs.blend = BlendState{.enabled = true,
                              .sourceRGB = gpu::BlendFactor::SourceAlpha,
                              .sourceAlpha = gpu::BlendFactor::SourceAlpha,
                              .destinationRGB = gpu::BlendFactor::OneMinusSourceAlpha,
                              .destinationAlpha = gpu::BlendFactor::OneMinusSourceAlpha};
    const PixelRect reach = glyphReach(glyphs, rect), b = rect.bounds;
    ASSERT_TRUE(reach.x0 >= b.x0 && reach.y0 >= b.y0 && reach.x1 <= b.x1 && reach.y1 <= b.y1);
    EXPECT_LT((reach.x1 - reach.x0) * (reach.y1 - reach.y0), (b.x1 - b.x0) * (b.y1 - b.y0))
        << "transparent margins are left out";
    const gpu::SamplerMinMagFilter filter = chooseFilter(glyphs.textures[0], rect.planes[0], rect.planes[1]);
    int sampledNonZero = 0;
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x) {
        const Axis ax = glyphs.textures[0].axisX(rect.planes[0].at(centre(x), centre(y)), filter);
        const Axis ay = glyphs.textures[0].axisY(rect.planes[1].at(centre(x), centre(y)), filter);
        const bool inside = x >= reach.x0 && x < reach.x1 && y >= reach.y0 && y < reach.y1;
        const float alpha = combine(texels.data(), ax, ay, 3);
        sampledNonZero += alpha != 0.0f;
        if (!inside) {
          ASSERT_EQ(alpha, 0.0f) << x << ", " << y;
        }
      }
    EXPECT_GT(sampledNonZero, 0);
  }
}

// A glyph drawn from its coverage map has the bytes the kernel gives, over the whole reach and over
// a part of it, on both instruction-set paths.
TEST(Kernels, GlyphsFromAlphaMapsHaveTheKernelsBytes) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Images images;
  const Image atlasImage = images.make(96, 64, false, rng, 0.7f);
  const auto coverage = AlphaCoverage::build(atlasImage);
  constexpr int TW = 300, TH = 200;
  const Image target = images.make(TW, TH, true, rng, 0.3f);
  const std::vector<std::uint8_t> start = images.store.back();
  DrawJob glyphs;
  glyphs.vertex = Program::VMain, glyphs.fragment = Program::FMain;
  glyphs.blend = BlendState{.enabled = true,
                            .sourceRGB = gpu::BlendFactor::SourceAlpha,
                            .sourceAlpha = gpu::BlendFactor::SourceAlpha,
                            .destinationRGB = gpu::BlendFactor::OneMinusSourceAlpha,
                            .destinationAlpha = gpu::BlendFactor::OneMinusSourceAlpha};
  int drawn = 0;
  for (const simd::Path path : {simd::Path::Baseline, simd::bestPath()}) {
    simd::setActivePath(path);
    for (int q = 0; q < 60; ++q) {
      SCOPED_TRACE(q);
      glyphs.textures[0] = SampledImage{atlasImage,
                                        q % 4 == 3 ? SamplerMode{}
                                                   : SamplerMode{.minFilter = gpu::SamplerMinMagFilter::Linear,
                                                                 .magFilter = gpu::SamplerMinMagFilter::Linear},
                                        coverage.get()};
      const float x = unit(rng) * 260.0f - 20.0f, y = unit(rng) * 170.0f - 10.0f, w = 5.0f + unit(rng) * 90.0f,
                  h = 5.0f + unit(rng) * 90.0f;
      const float u0 = unit(rng) * 0.7f, v0 = unit(rng) * 0.7f, u1 = u0 + unit(rng) * 0.3f, v1 = v0 + unit(rng) * 0.3f;
      const float c[4] = {unit(rng), unit(rng), unit(rng), q % 5 == 0 ? 0.6f : 1.0f};
      auto vertex = [&](float px, float py, float u, float v) {
        return runVMain(Vtx{{px / TW * 2 - 1, 1 - py / TH * 2}, {u, v}, {c[0], c[1], c[2], c[3]}}, TW, TH);
      };
      const ScreenVertex tl = vertex(x, y, u0, v0), bl = vertex(x, y + h, u0, v1), br = vertex(x + w, y + h, u1, v1),
                         tr = vertex(x + w, y, u1, v0);
      const Primitive rect = mergeRectangle(setUpTriangle(tl, bl, br, 6), setUpTriangle(tl, br, tr, 6), 6);
      const PixelRect reach = glyphReach(glyphs, rect);
      const PixelRect onTarget{std::max(reach.x0, 0), std::max(reach.y0, 0), std::min(reach.x1, TW),
                               std::min(reach.y1, TH)};
      if (onTarget.empty() || !alphaMapFits(glyphs, rect, reach)) continue;
      std::vector<std::uint16_t> map(static_cast<std::size_t>((reach.x1 - reach.x0) * (reach.y1 - reach.y0)) +
                                     kAlphaMapPadding);
      computeGlyphAlphaMap(glyphs, rect, reach, map.data());
      const PixelRect part{onTarget.x0 + (onTarget.x1 - onTarget.x0) / 3, onTarget.y0 + 1, onTarget.x1, onTarget.y1};
      for (const PixelRect& clip : {onTarget, part}) {
        if (clip.empty()) continue;
        std::vector<std::uint8_t> direct = start, fromMap = start;
        Image a = target, b = target;
        a.data = direct.data(), b.data = fromMap.data();
        ASSERT_TRUE(shadeGlyphRectangle(glyphs, rect, clip, a));
        // Eight pixels the clip cuts short blended whole in place (the row writable to its end) or
        // apart (nothing past the clip writable): the same bytes, inside the clip and out.
        for (const int writableEnd : {clip.x1, TW}) {
          std::copy(start.begin(), start.end(), fromMap.begin());
          shadeGlyphFromAlphaMap(rect, GlyphAlphaMap{map.data(), reach, reach.x1 - reach.x0}, clip, b, writableEnd);
          ASSERT_TRUE(direct == fromMap) << clip.x0 << ", " << clip.y0 << " .. " << clip.x1 << ", " << clip.y1
                                         << " writable to " << writableEnd;
        }
        drawn += direct != start;
      }
    }
  }
  simd::setActivePath(simd::bestPath());
  EXPECT_GT(drawn, 60) << "the glyphs change pixels";
}

}  // namespace

namespace {
// Glyphs over glyphs: each blend of a pixel starts from what the one before it stored, so a fast
// blend that left a pixel a step from the reference, followed by a faint one (coverage 1/255)
// that rounds short again, would end two steps from it. Pairs of glyphs, each of one coverage all
// over, onto every stored byte; colours where two roundings of their own fell short that way.
TEST(Kernels, AGlyphOverAGlyphStaysWithinOneStepOfTheReference) {
  // Atlas texels 0..3 of alpha 137, 4..7 of alpha 1 and 8..11 of alpha 157, two rows.
  constexpr int AW = 12, AH = 2;
  std::vector<std::uint8_t> atlasBytes(AW * AH * 4, 255);
  for (int i = 0; i < AW * AH; ++i)
    atlasBytes[static_cast<std::size_t>(i) * 4 + 3] = std::array<std::uint8_t, 3>{137, 1, 157}[(i % AW) / 4];
  const Image atlas{atlasBytes.data(), AW, AH, AW * 4, false};
  const SamplerMode linear{.minFilter = gpu::SamplerMinMagFilter::Linear,
                           .magFilter = gpu::SamplerMinMagFilter::Linear};
  const struct {
    int under;  // the first glyph's block of the atlas; the second's is the faint one
    float first, second;
  } pairs[] = {
      {0, 0x1.f5e95ap-1f, 0x1.b76d9p-3f},
      {2, 0x1.a05cdp-1f, 0x1.89df4ep-4f},
      {0, 0x1.f1090ep-1f, 0x1.bff478p-2f},
  };
  // 16 x 16 pixels: every byte in every channel.
  constexpr int W = 16, H = 16;
  std::vector<std::uint8_t> start(W * H * 4);
  for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<std::uint8_t>(i / 4 + 85 * (i % 4));
  const Image target{start.data(), W, H, W * 4, true};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.first);
    std::vector<Vtx> quads;
    // Each quad over the whole target, its samples inside one block, where every texel is alike.
    for (const auto& [block, c] : {std::pair{pair.under, pair.first}, std::pair{1, pair.second}}) {
      const float u0 = (4.0f * static_cast<float>(block) + 1.5f) / AW, u1 = u0 + 1.0f / AW, v0 = 0.5f / AH,
                  v1 = 1.5f / AH;
      auto vtx = [&](float px, float py, float u, float v) { return Vtx{{px, py}, {u, v}, {c, c, c, 1.0f}}; };
      quads.insert(quads.end(), {vtx(-1, 1, u0, v0), vtx(-1, -1, u0, v1), vtx(1, -1, u1, v1), vtx(-1, 1, u0, v0),
                                 vtx(1, -1, u1, v1), vtx(1, 1, u1, v0)});
    }
    DrawJob glyphs;
    glyphs.vertex = Program::VMain, glyphs.fragment = Program::FMain, glyphs.count = quads.size();
    glyphs.vertices = quads.data();
    glyphs.textures[0] = SampledImage{atlas, linear, nullptr};
    glyphs.blend = BlendState{.enabled = true,
                              .sourceRGB = gpu::BlendFactor::SourceAlpha,
                              .sourceAlpha = gpu::BlendFactor::SourceAlpha,
                              .destinationRGB = gpu::BlendFactor::OneMinusSourceAlpha,
                              .destinationAlpha = gpu::BlendFactor::OneMinusSourceAlpha};
    const auto reference = render(target, start, std::span(&glyphs, 1), true);
    EXPECT_NE(reference, start);
    for (const simd::Path path : {simd::Path::Baseline, simd::bestPath()}) {
      simd::setActivePath(path);
      EXPECT_LE(maxDifference(render(target, start, std::span(&glyphs, 1), false), reference), 1)
          << (path == simd::Path::Baseline ? "baseline" : "widest") << " path";
    }
    simd::setActivePath(simd::bestPath());
  }
}
}  // namespace
