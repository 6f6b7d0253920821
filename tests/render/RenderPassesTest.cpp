/*
 * Renders one frame at a time through a recording wrapper around the software device and checks
 * the encoded calls: the order of pass targets, the uniforms of the post pass, and what is bound
 * or drawn. A test changes renderer state through the test access, calls frame() and reads the
 * returned list. That list is cleared before each render, so sequences and counts cover a single
 * frame.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/soft/api/SoftDevice.h"
#include "shaders/ShaderTypes.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;
using Kind = RecordedCall::Kind;

namespace {
class RenderPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    soft = std::make_shared<gpu::soft::SoftDevice>(2);
    soft->mediaClock().setManual(50.0);
    device = std::make_shared<RecordingDevice>(soft);
    r = GlyphfallRenderer::create(device);
    ASSERT_TRUE(r);
    layer.setDevice(device);
    layer.setDrawableSize({200, 120});
  }
  // Runs before the members are destroyed, so the device has finished its work when the renderer
  // and layer go.
  void TearDown() override { soft->waitUntilIdle(); }

  // Renders one frame and returns what it encoded.
  std::vector<RecordedCall> frame() {
    soft->mediaClock().advance(0.25);
    device->calls.clear();
    r->render(layer);
    return device->calls;
  }
  // Expects each SetBytes of the frame to be a PostU at index 0 and keeps the last; without one,
  // the value-initialised PostU comes back.
  static PostU postUniforms(const std::vector<RecordedCall>& calls) {
    PostU u{};
    for (const auto& c : calls)
      if (c.kind == Kind::SetBytes) {
        EXPECT_EQ(c.bytes.size(), sizeof(PostU));
        EXPECT_EQ(c.index, 0u);
        std::memcpy(&u, c.bytes.data(), sizeof u);
      }
    return u;
  }
  static std::vector<const void*> passTargets(const std::vector<RecordedCall>& calls) {
    std::vector<const void*> targets;
    for (const auto& c : calls)
      if (c.kind == Kind::BeginPass) targets.push_back(c.object);
    return targets;
  }

  std::shared_ptr<gpu::soft::SoftDevice> soft;
  std::shared_ptr<RecordingDevice> device;
  std::shared_ptr<GlyphfallRenderer> r;
  gpu::MetalLayer layer;
};

TEST_F(RenderPasses, BloomChainRunsOnlyAboveTheThreshold) {
  // The limit itself, 0.001, still leaves the chain out and 0.0011 runs it; below the limit the
  // shader gets 0, not the small strength.
  struct Case {
    float strength;
    bool chain;
    float bloom;
  } cases[] = {
      {0.0f, false, 0.0f}, {0.001f, false, 0.0f}, {0.0011f, true, 0.0011f}, {0.55f, true, 0.55f}, {4.0f, true, 4.0f}};
  for (const auto& c : cases) {
    TA::bloomStrength(*r) = c.strength;
    const auto calls = frame();
    const auto targets = passTargets(calls);
    // Scene and final picture make two passes and the downsample a third; the blur is recorded as
    // its own kind of call and opens no pass.
    ASSERT_EQ(targets.size(), c.chain ? 3u : 2u) << "strength " << c.strength;
    EXPECT_EQ(targets.front(), TA::sceneTex(*r).get());
    if (c.chain) {
      EXPECT_EQ(targets[1], TA::downTex(*r).get());
    }
    EXPECT_EQ(device->count(Kind::Blur), c.chain ? 1u : 0u);
    EXPECT_EQ(postUniforms(calls).bloom, c.bloom);
  }
}

TEST_F(RenderPasses, CrtSwitchSetsScanVignetteAndFlicker) {
  for (bool crt : {false, true}) {
    TA::useCrt(*r) = crt;
    const PostU u = postUniforms(frame());
    EXPECT_EQ(u.scan, crt ? 0.16f : 0.0f);
    EXPECT_EQ(u.vignette, crt ? 0.35f : 0.0f);
    EXPECT_EQ(u.flicker, crt ? 0.05f : 0.0f);
    EXPECT_EQ(u.res[0], 200.0f);
    EXPECT_EQ(u.res[1], 120.0f);
    EXPECT_EQ(u.pad, 0.0f);
  }
}

TEST_F(RenderPasses, TimeGrowsWithTheRendererAgeAcrossRebuilds) {
  frame();
  TA::needsRebuild(*r) = true;
  frame();
  // Three frames of 0.25 since creation at clock 50 give 0.75; a start time reset by the rebuild
  // would give less.
  const PostU u = postUniforms(frame());
  EXPECT_FLOAT_EQ(u.time, 0.75f);
}

TEST_F(RenderPasses, EmptyFrameStillClearsTheSceneAndPosts) {
  frame();
  // The first frame built the columns; a delay of 100 against a clock step of 0.25 keeps them all
  // waiting.
  for (auto& c : TA::columns(*r)) c.delay = 100.0;
  const auto calls = frame();
  ASSERT_EQ(passTargets(calls).size(), 3u);
  // The glyph pass begins and ends with nothing set or drawn; the next draws are the full-screen ones.
  ASSERT_EQ(calls[0].kind, Kind::BeginPass);
  EXPECT_EQ(calls[1].kind, Kind::EndPass);
  std::vector<std::size_t> draws;
  for (const auto& c : calls)
    if (c.kind == Kind::Draw) draws.push_back(c.index);
  EXPECT_EQ(draws, (std::vector<std::size_t>{3, 3}));
}

TEST_F(RenderPasses, PostPassBindsSceneAndBlurAndSampler) {
  const auto calls = frame();
  std::vector<std::pair<const void*, std::size_t>> postTextures;
  bool inPost = false;
  for (const auto& c : calls) {
    // The post pass is found by exclusion: its target is neither the scene nor the downsampled
    // texture.
    if (c.kind == Kind::BeginPass) inPost = c.object != TA::sceneTex(*r).get() && c.object != TA::downTex(*r).get();
    if (inPost && c.kind == Kind::SetTexture) postTextures.emplace_back(c.object, c.index);
    if (inPost && c.kind == Kind::SetSampler) {
      EXPECT_EQ(c.object, TA::sampler(*r).get());
    }
    if (inPost && c.kind == Kind::SetPipeline) {
      EXPECT_EQ(c.object, TA::postPipeline(*r).get());
    }
  }
  const std::vector<std::pair<const void*, std::size_t>> expected{{TA::sceneTex(*r).get(), 0},
                                                                  {TA::blurTex(*r).get(), 1}};
  EXPECT_EQ(postTextures, expected);
  EXPECT_EQ(device->count(Kind::Commit), 1u);
}
}  // namespace
