/*
 * Checks which pixels the software rasteriser covers, when it joins two triangles into one
 * rectangle, and what becomes of draws that lack a binding. Three of the tests draw through a
 * two-worker device, wait for the command buffer, then read the target's bytes back and compare
 * them. The merge test calls the triangle set-up and merge functions directly, with no device.
 * Vertices come as triangle lists in clip space, and drawList is the shared path for tests that
 * need one plain draw over existing contents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "gpu/soft/api/SoftDevice.h"
#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/shaders/Programs.h"
#include "tests/gpu/GpuHarness.h"

namespace {

using gpu::soft::Primitive;

// Loads the target instead of clearing it, so the draw blends over the bytes the caller put there.
// It waits for completion before returning, so the caller can read the target straight away.
void drawList(TestGpu& gpu, const std::shared_ptr<gpu::Texture>& target,
              const std::shared_ptr<gpu::RenderPipelineState>& p, const std::vector<Vtx>& vertices,
              const std::shared_ptr<gpu::Texture>& atlas,
              gpu::SamplerMinMagFilter filter = gpu::SamplerMinMagFilter::Linear) {
  auto cb = gpu.queue->commandBuffer();
  auto enc = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Load));
  enc->setRenderPipelineState(p);
  enc->setVertexBuffer(gpu.vertices(vertices), 0, 0);
  enc->setFragmentTexture(atlas, 0);
  enc->setFragmentSamplerState(gpu.sampler(filter), 0);
  enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, vertices.size());
  enc->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
}

TEST(Raster, TriangleFanCoversEachPixelCentreInsideExactlyOnce) {
  TestGpu gpu(std::make_shared<gpu::soft::SoftDevice>(2));
  constexpr float W = 40, H = 30;
  auto target = gpu.texture(40, 30, Bytes(40 * 30 * 4, 0));
  // One white texel leaves the vertex colour unchanged whatever the uv, so a single draw adds
  // exactly 10 to a colour byte.
  auto atlas = gpu.texture(1, 1, {255, 255, 255, 255});
  // Additive blending: a pixel covered twice would read 20, a gap 0.
  auto additive = gpu.pipeline(
      "v_main", "f_main", {.enabled = true, .source = gpu::BlendFactor::One, .destination = gpu::BlendFactor::One});
  // Boundary and spokes run through pixel centres, so the tie rule decides.
  const std::array<std::pair<float, float>, 8> ring{{{3.5f, 2.5f},
                                                     {17.5f, 2.5f},
                                                     {36.5f, 2.5f},
                                                     {36.5f, 13.5f},
                                                     {36.5f, 27.5f},
                                                     {10.5f, 27.5f},
                                                     {3.5f, 27.5f},
                                                     {3.5f, 20.5f}}};
  std::vector<Vtx> v;
  // Turns pixel coordinates into clip space, with y flipped because pixel rows count downwards:
  // (3.5, 2.5) in 40 x 30 becomes about (-0.825, 0.833).
  auto vtx = [&](std::pair<float, float> p) {
    return Vtx{{p.first / W * 2 - 1, 1 - p.second / H * 2}, {0.5f, 0.5f}, {10 / 255.0f, 10 / 255.0f, 10 / 255.0f, 1}};
  };
  // The modulo closes the fan: for i = 7 the triangle runs from (3.5, 20.5) back to (3.5, 2.5).
  // Neighbouring triangles share a whole spoke, so a centre on a spoke must go to exactly one of
  // them.
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto a = vtx({17.5f, 13.5f}), b = vtx(ring[i]), c = vtx(ring[(i + 1) % ring.size()]);
    if (i % 2)
      v.insert(v.end(), {a, b, c});
    else
      v.insert(v.end(), {a, c, b});  // both windings
  }
  drawList(gpu, target, additive, v, atlas);
  const Bytes px = TestGpu::read(*target);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Left and top edges are inside, right and bottom outside: columns 3..35, rows 2..26.
      const bool inside = x >= 3 && x <= 35 && y >= 2 && y <= 26;
      // The first byte of a pixel is enough, as red, green and blue carry the same value. The edge
      // at 3.5 is the centre of column 3 and counts, while the one at 36.5 is the centre of column
      // 36 and does not.
      ASSERT_EQ(px[static_cast<std::size_t>(y * 40 + x) * 4], inside ? 10 : 0) << x << "," << y;
    }
}

TEST(Raster, RectangleQuadsMergeOnlyWhenTheirHalvesAgree) {
  auto setUp = [](const std::vector<Vtx>& q, int first) {
    gpu::soft::ScreenVertex s[3];
    for (int i = 0; i < 3; ++i) {
      const Vtx& v = q[static_cast<std::size_t>(first + i)];
      // This assignment replaces the whole vertex, so the varyings have to be filled in after it.
      s[i] = gpu::soft::toScreen(v.pos[0], v.pos[1], 64, 64);
      s[i].varying = {v.uv[0], v.uv[1], v.color[0], v.color[1], v.color[2], v.color[3]};
    }
    return gpu::soft::setUpTriangle(s[0], s[1], s[2], 6);
  };
  auto merged = [&](const std::vector<Vtx>& q) {
    return gpu::soft::mergeRectangle(setUp(q, 0), setUp(q, 3), 6).kind == Primitive::Kind::Rectangle;
  };
  // The six vertices form two halves, 0-2 and 3-5, which share the diagonal from top-left to
  // bottom-right.
  const auto glyph = quad(64, 64, 3.3f, 7.9f, 41.2f, 50.05f, 0.25f, 0.5f, 0.375f, 1.0f, {0.1f, 1, 0.35f, 1});
  EXPECT_TRUE(merged(glyph));
  auto otherDiagonal = glyph;  // top-left, bottom-left, top-right; bottom-left, bottom-right, top-right
  otherDiagonal = {glyph[0], glyph[1], glyph[5], glyph[1], glyph[2], glyph[5]};
  EXPECT_TRUE(merged(otherDiagonal));
  auto skewedUv = glyph;  // uv no longer a function of x alone on one corner
  // Vertex 5 is the top-right corner: its u becomes 0.385 while the bottom-right corner keeps
  // 0.375, so u now changes along the right edge.
  skewedUv[5].uv[0] += 0.01f;
  EXPECT_FALSE(merged(skewedUv));
  auto shaded = glyph;  // a colour that differs between the halves
  shaded[5].color[0] = 0.5f;
  EXPECT_FALSE(merged(shaded));
  auto overlapping = glyph;  // both halves on the same side of the diagonal
  // Both halves contain the left edge, so they overlap beside it and leave the area next to the
  // right edge uncovered. Their bounding boxes still match, so equal bounds alone must not be
  // enough to merge.
  overlapping = {glyph[0], glyph[1], glyph[2], glyph[0], glyph[1], glyph[5]};
  EXPECT_FALSE(merged(overlapping));
}

// Random glyph-like quads drawn once as they come (each pair merges into a rectangle) and once
// behind a degenerate triangle, which shifts the pairing so every triangle is drawn on its own.
// Rectangles of a colour within [0, 1] blend in fixed point, triangles in floats: the two agree
// to a step, where a pixel covered by one and not the other would differ by far more.
TEST(Raster, RectanglesGiveTheBytesOfTheirTwoTrianglesToAStep) {
  TestGpu gpu(std::make_shared<gpu::soft::SoftDevice>(2));
  // A fixed seed gives the same atlas and quads on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  constexpr std::size_t AW = 37, AH = 23;
  Bytes atlasTexels(AW * AH * 4);
  for (std::size_t i = 0; i < AW * AH; ++i) {
    // About two texels in five are fully transparent. The same value goes into all four channels,
    // which makes the texel premultiplied white.
    const int a = unit(rng) < 0.4f ? 0 : static_cast<int>(unit(rng) * 255.0f);
    for (int c = 0; c < 4; ++c) atlasTexels[i * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(a);
  }
  auto atlas = gpu.texture(AW, AH, atlasTexels, gpu::PixelFormat::RGBA8Unorm);
  constexpr float W = 150, H = 110;
  std::vector<Vtx> quads;
  for (int q = 0; q < 300; ++q) {
    // Positions start up to 20 pixels outside the target on every side, so clipped quads and quads
    // that miss it entirely are drawn too.
    const float x = unit(rng) * (W + 40) - 20, y = unit(rng) * (H + 40) - 20;
    const float w = 1 + unit(rng) * 60, h = 1 + unit(rng) * 60;
    // u1 and v1 may be smaller than u0 and v0, which mirrors the quad, and may leave [0, 1], which
    // brings in the sampler's addressing.
    const float u0 = unit(rng), v0 = unit(rng), u1 = u0 + (unit(rng) - 0.5f) * 1.5f, v1 = v0 + (unit(rng) - 0.5f);
    // Alpha runs from 0.5 to 1.5, so the colours lie partly within [0, 1] and partly beyond it.
    const auto v = quad(W, H, x, y, x + w, y + h, u0, v0, u1, v1, {unit(rng), unit(rng), unit(rng), 0.5f + unit(rng)});
    quads.insert(quads.end(), v.begin(), v.end());
  }
  // Three equal vertices have no area and cover no pixel. The pairs become this triangle with the
  // first half of quad 0, then the second half of quad 0 with the first half of quad 1, and so on.
  std::vector<Vtx> apart{quads[0], quads[0], quads[0]};
  apart.insert(apart.end(), quads.begin(), quads.end());

  for (auto filter : {gpu::SamplerMinMagFilter::Linear, gpu::SamplerMinMagFilter::Nearest}) {
    Bytes background(150 * 110 * 4);
    // The cast wraps at 256, so byte 20 holds 260 - 256 = 4. The varied background makes blending
    // meet many destination values, alpha included.
    for (std::size_t i = 0; i < background.size(); ++i) background[i] = static_cast<std::uint8_t>(i * 13);
    auto asRectangles = gpu.texture(150, 110, background), asTriangles = gpu.texture(150, 110, background);
    const auto p = gpu.pipeline("v_main", "f_main", kSourceOver);
    drawList(gpu, asRectangles, p, quads, atlas, filter);
    drawList(gpu, asTriangles, p, apart, atlas, filter);
    const Bytes a = TestGpu::read(*asRectangles), b = TestGpu::read(*asTriangles);
    // Without this, two draws that both painted nothing would agree and pass.
    EXPECT_NE(a, background);
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(Raster, DrawsMissingWhatTheyUseAreDroppedAndThePassGoesOn) {
  TestGpu gpu(std::make_shared<gpu::soft::SoftDevice>(2));
  constexpr std::size_t S = 8;
  auto atlas = gpu.texture(1, 1, {255, 255, 255, 255});
  auto source = gpu.texture(S, S, Bytes(S * S * 4, 200));
  const auto fullScreen = quad(S, S, 0, 0, S, S, 0, 0, 1, 1, {1, 1, 1, 1});
  const auto corner = quad(S, S, 0, 0, 2, 2, 0, 0, 1, 1, {1, 1, 1, 1});
  PostU bloomOn{};
  bloomOn.bloom = 1.0f;

  // bind runs after a complete set of valid bindings and spoils them for one case. The target
  // comes in as a parameter because each case gets a new one, made after this table. count is the
  // vertex count of the spoiled draw: 12 is twice what the six-vertex buffer holds.
  struct Bad {
    const char* what;
    std::function<void(gpu::RenderCommandEncoder&, const std::shared_ptr<gpu::Texture>& target)> bind;
    std::size_t count;
  } cases[] = {
      {"no pipeline", [&](auto& e, auto&) { e.setRenderPipelineState(nullptr); }, 6},
      {"no texture", [&](auto& e, auto&) { e.setFragmentTexture(nullptr, 0); }, 6},
      {"no sampler", [&](auto& e, auto&) { e.setFragmentSamplerState(nullptr, 0); }, 6},
      {"vertices past the buffer", [&](auto&, auto&) {}, 12},
      {"pipeline of another format",
       [&](auto& e, auto&) {
         e.setRenderPipelineState(gpu.pipeline("v_main", "f_main", {}, gpu::PixelFormat::RGBA8Unorm));
       },
       6},
      {"the target sampled while drawn", [&](auto& e, auto& t) { e.setFragmentTexture(t, 0); }, 6},
      {"f_post without uniforms",
       [&](auto& e, auto&) {
         // A valid source texture is bound here, so the uniforms are what the draw lacks.
         e.setRenderPipelineState(gpu.pipeline("v_post", "f_post"));
         e.setFragmentTexture(source, 0);
       },
       3},
      {"f_post with bloom and no bloom texture",
       [&](auto& e, auto&) {
         e.setRenderPipelineState(gpu.pipeline("v_post", "f_post"));
         e.setFragmentTexture(source, 0);
         e.setFragmentBytes(&bloomOn, sizeof bloomOn, 0);
       },
       3},
  };
  for (const auto& c : cases) {
    auto target = gpu.texture(S, S);
    auto cb = gpu.queue->commandBuffer();
    auto enc = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear, {0, 0, 0, 1}));
    enc->setRenderPipelineState(gpu.pipeline("v_main", "f_main"));
    enc->setVertexBuffer(gpu.vertices(fullScreen), 0, 0);
    enc->setFragmentTexture(atlas, 0);
    enc->setFragmentSamplerState(gpu.sampler(), 0);
    c.bind(*enc, target);
    enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, c.count);
    // Sets again, in the same encoder, what the cases replace, so the corner draw shows that the
    // pass carried on after the dropped one.
    enc->setRenderPipelineState(gpu.pipeline("v_main", "f_main"));
    enc->setVertexBuffer(gpu.vertices(corner), 0, 0);
    enc->setFragmentTexture(atlas, 0);
    enc->setFragmentSamplerState(gpu.sampler(), 0);
    enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 6);
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const Bytes px = TestGpu::read(*target);
    // The corner must be white and the rest still the clear colour. Had the full-screen quad been
    // drawn with the white atlas, pixels outside the corner would read 255 as well.
    for (std::size_t y = 0; y < S; ++y)
      for (std::size_t x = 0; x < S; ++x)
        ASSERT_EQ(px[(y * S + x) * 4], x < 2 && y < 2 ? 255 : 0) << c.what << " at " << x << "," << y;
  }
}

}  // namespace
