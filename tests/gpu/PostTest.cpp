/*
 * Draws the post pass on each test device with at most one effect switched on, and compares the
 * bytes read back with the effect's arithmetic. Uniforms start as zeros, which turns every effect
 * off, so a test sets just the field it is about. Scenes are of one flat colour, so any difference
 * between pixels comes from the effect and not from sampling.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/gpu/GpuHarness.h"

namespace {

class PostPass : public GpuTest {};

// Runs the post pass over a W x H scene of one BGRA colour, with a bloom texture of another.
struct Post {
  // Must stay declared before the target: members are initialised in this order, and the target is
  // created through it.
  TestGpu gpu;
  std::size_t w, h;
  std::shared_ptr<gpu::Texture> target;

  Post(const TestDevice& device, std::size_t width, std::size_t height)
      : gpu(device), w(width), h(height), target(gpu.texture(width, height)) {}

  // Colours are four bytes in B, G, R, A order. An empty bloomColor leaves the bloom texture all
  // zeros, while bindBloom = false leaves texture slot 1 unbound, which is a different case. The
  // target is cleared to zeros first, so a pixel the triangle missed would read 0, 0, 0, 0.
  Bytes run(const PostU& u, Bytes sceneColor, Bytes bloomColor = {}, bool bindBloom = true) {
    Bytes scene(w * h * 4), bloom(4 * 4 * 4);
    for (std::size_t i = 0; i < scene.size(); ++i) scene[i] = sceneColor[i % 4];
    for (std::size_t i = 0; i < bloom.size() && !bloomColor.empty(); ++i) bloom[i] = bloomColor[i % 4];
    auto cb = gpu.queue->commandBuffer();
    auto enc = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear, {0, 0, 0, 0}));
    enc->setRenderPipelineState(gpu.pipeline("v_post", "f_post"));
    enc->setFragmentTexture(gpu.texture(w, h, scene), 0);
    if (bindBloom) enc->setFragmentTexture(gpu.texture(4, 4, bloom), 1);
    enc->setFragmentSamplerState(gpu.sampler(), 0);
    enc->setFragmentBytes(&u, sizeof u, 0);
    enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    return TestGpu::read(*target);
  }
  std::size_t at(std::size_t x, std::size_t y) const { return (y * w + x) * 4; }
};

PostU uniforms(float w, float h) {
  PostU u{};
  u.res[0] = w, u.res[1] = h;
  return u;
}

TEST_P(PostPass, AllEffectsOffReproducesTheSceneOpaqueEvenWithoutABloomTexture) {
  Post post(GetParam(), 13, 7);
  const Bytes out = post.run(uniforms(13, 7), {10, 128, 250, 0}, {}, false);
  for (std::size_t i = 0; i < out.size(); i += 4)
    ASSERT_EQ(Bytes(out.begin() + i, out.begin() + i + 4), Bytes({10, 128, 250, 255}));
}

TEST_P(PostPass, BloomAddsItsShareOfTheBlurTexture) {
  Post post(GetParam(), 8, 8);
  PostU u = uniforms(8, 8);
  u.bloom = 0.5f;
  const Bytes out = post.run(u, {100, 100, 100, 255}, {50, 200, 0, 255});
  // 100/255 + 0.5 * 50/255 -> 125; 100 + 100 -> 200; 100 + 0 -> 100.
  for (std::size_t i = 0; i < out.size(); i += 4)
    ASSERT_EQ(Bytes(out.begin() + i, out.begin() + i + 3), Bytes({125, 200, 100}));
}

TEST_P(PostPass, VignetteIsOneAtTheCentreAndNearPoint615InTheCorners) {
  // An odd size puts a pixel centre exactly in the middle: (500 + 0.5) / 1001 = 0.5. With an even
  // size no pixel would have the factor 1.
  Post post(GetParam(), 1001, 1001);
  PostU u = uniforms(1001, 1001);
  u.vignette = 0.35f;
  const Bytes out = post.run(u, {255, 255, 255, 255});
  EXPECT_EQ(out[post.at(500, 500)], 255) << "uv (0.5, 0.5): factor exactly 1";
  for (auto [x, y] : {std::pair{0, 0}, {1000, 0}, {0, 1000}, {1000, 1000}})
    EXPECT_NEAR(out[post.at(x, y)], 255 * 0.615, 1.0) << x << "," << y;
  // The loss grows with the squared distance from the centre: 0.25 here against 0.5 in a corner,
  // so half the corner's 0.385, and 1 - 0.1925 = 0.8075.
  EXPECT_NEAR(out[post.at(0, 500)], 255 * 0.8075, 1.0) << "middle of an edge";
}

TEST_P(PostPass, ScanlinesSwingBetween84PercentAndFull) {
  Post post(GetParam(), 4, 64);
  PostU u = uniforms(4, 64);
  u.scan = 0.16f;
  const Bytes out = post.run(u, {255, 255, 255, 255});
  int low = 255, high = 0;
  for (std::size_t y = 0; y < 64; ++y) {
    const int v = out[post.at(1, y)];
    EXPECT_GE(v, 214) << "row " << y;  // 0.84 * 255 = 214.2
    low = std::min(low, v), high = std::max(high, v);
  }
  // The extremes must nearly be reached as well, or a pass that ignored the scan depth would stay
  // within the bounds checked above.
  EXPECT_LE(low, 216);
  EXPECT_GE(high, 253);
}

TEST_P(PostPass, FlickerStaysWithinOneMinusItsDepthAndOneAndChangesWithTime) {
  Post post(GetParam(), 4, 4);
  std::vector<int> seen;
  for (float t : {0.0f, 0.37f, 1.0f, 2.5f, 13.7f, 100.25f, 1000.0f}) {
    PostU u = uniforms(4, 4);
    u.flicker = 0.05f;
    u.time = t;
    const int v = post.run(u, {255, 255, 255, 255})[0];
    EXPECT_GE(v, 242) << "time " << t;  // 0.95 * 255 = 242.25
    EXPECT_LE(v, 255);
    seen.push_back(v);
  }
  // Staying in range is not enough, since a constant would too: at least one later time must
  // differ from time 0.
  EXPECT_GT(std::count_if(seen.begin(), seen.end(), [&](int v) { return v != seen[0]; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, PostPass, testing::ValuesIn(testDevices()), deviceName);

}  // namespace
