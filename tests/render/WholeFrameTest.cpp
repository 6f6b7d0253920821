#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "gpu/soft/api/SoftDevice.h"
#include "gpu/soft/pixel/SimdPath.h"
#include "settings/GlyphfallSettings.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {
struct Bgra {
  int b, g, r, a;
};

TEST(WholeFrame, ShowsGreenTrailsPaleHeadsAndBloomOnBlack) {
  constexpr std::size_t W = 320, H = 180;
  auto device = std::make_shared<gpu::soft::SoftDevice>(4);
  device->mediaClock().setManual(10.0);
  auto r = GlyphfallRenderer::create(device);
  ASSERT_TRUE(r);
  TA::bloomStrength(*r) = 0.55f;

  std::mutex mutex;
  std::vector<std::uint8_t> shown(W * H * 4);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setDrawableSize({double(W), double(H)});
  layer.setPresentationSink([&](const gpu::Texture& t) {
    std::lock_guard lock(mutex);
    t.getBytes(shown.data(), W * 4, gpu::Region::make2D(0, 0, W, H), 0);
  });

  device->mediaClock().advance(1.0 / 60);
  r->render(layer);
  for (auto& c : TA::columns(*r)) c.delay = 0.0;  // every column falling
  for (int f = 0; f < 40; ++f) {
    device->mediaClock().advance(1.0 / 60);
    r->render(layer);
  }
  device->waitUntilIdle();
  std::vector<std::uint8_t> scene(W * H * 4);
  TA::sceneTex(*r)->getBytes(scene.data(), W * 4, gpu::Region::make2D(0, 0, W, H), 0);

  auto at = [](const std::vector<std::uint8_t>& px, std::size_t i) {
    return Bgra{px[i * 4], px[i * 4 + 1], px[i * 4 + 2], px[i * 4 + 3]};
  };
  std::size_t black = 0, green = 0, pale = 0, bloomOnly = 0;
  for (std::size_t i = 0; i < W * H; ++i) {
    const Bgra p = at(shown, i), s = at(scene, i);
    EXPECT_EQ(p.a, 255) << "frames are opaque";
    if (p.r < 12 && p.g < 12 && p.b < 12) ++black;
    if (p.g > 120 && p.g > 2 * p.r && p.g > p.b) ++green;
    if (p.r > 170 && p.g > 220 && p.b > 170) ++pale;
    // Without bloom and CRT the post pass reproduces the scene, so what it adds is bloom.
    if (s.g < 10 && p.g >= s.g + 2) ++bloomOnly;
  }
  const std::size_t total = W * H;
  EXPECT_GT(black, total / 5) << "a black background between the columns";
  EXPECT_GT(green, total / 100) << "green trail glyphs";
  EXPECT_GT(pale, 20u) << "pale head glyphs";
  EXPECT_GT(bloomOnly, total / 100) << "bloom spreads light onto dark pixels around the glyphs";
}
}  // namespace

namespace {
using gpu::soft::Kernels;

std::vector<std::uint8_t> bytesOf(const gpu::Texture& t) {
  std::vector<std::uint8_t> b(t.width() * t.height() * 4);
  t.getBytes(b.data(), t.width() * 4, gpu::Region::make2D(0, 0, t.width(), t.height()), 0);
  return b;
}

// The last presented frame, and the scene, downsampled and blurred textures it came from.
struct Steady {
  std::vector<std::uint8_t> shown, scene, down, blur;
};

// The last frame of a renderer on its own software device, after `frames` frames of a rain whose
// every random draw comes from one fixed sequence, with the `reference` kernels as the float ones;
// with `everyFrame`, all presented frames one after another.
Steady steadyFrame(const GlyphfallSettings& settings, Kernels reference, std::size_t w, std::size_t h, int frames,
                   bool skipping = true, std::vector<std::uint8_t>* everyFrame = nullptr) {
  auto device = std::make_shared<gpu::soft::SoftDevice>(3);
  device->useReferenceKernels(reference);
  device->useChangeSkipping(skipping);
  device->mediaClock().setManual(5.0);
  auto r = GlyphfallRenderer::create(device);
  if (!r) return {};
  auto engine = std::make_shared<std::mt19937_64>(42);
  TA::random(*r).setScript([engine](std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>((*engine)() % static_cast<std::uint64_t>(hi - lo + 1));
  });
  r->apply(settings);
  std::mutex mutex;
  std::vector<std::uint8_t> shown(w * h * 4);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setDrawableSize({double(w), double(h)});
  layer.setPresentationSink([&](const gpu::Texture& t) {
    std::lock_guard lock(mutex);
    t.getBytes(shown.data(), w * 4, gpu::Region::make2D(0, 0, w, h), 0);
    if (everyFrame) everyFrame->insert(everyFrame->end(), shown.begin(), shown.end());
  });
  for (int f = 0; f < frames; ++f) {
    device->mediaClock().advance(1.0 / 60);
    r->render(layer);
  }
  device->waitUntilIdle();
  std::lock_guard lock(mutex);
  return Steady{shown, bytesOf(*TA::sceneTex(*r)), bytesOf(*TA::downTex(*r)), bytesOf(*TA::blurTex(*r))};
}

int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Each fast kernel (fixed point, bands, direct texel reads) against its float reference, which
// keeps the shader program's arithmetic, on whole frames of the rain in its steady state: with
// every other kernel as the reference, both see the same inputs, and the kernel's own output is
// held to one step. What a step passes on through later kernels (the post pass adds the bloom
// times its strength) the whole picture's mean difference bounds.
TEST(WholeFrame, FastKernelsStayWithinOneStepOfTheReferenceKernels) {
  const struct {
    const char* name;
    GlyphfallSettings settings;
    std::size_t w, h;
  } cases[] = {
      {"defaults", GlyphfallSettings{}, 400, 240},
      {"CRT on", GlyphfallSettings{.crt = true}, 400, 240},
      {"bloom off", GlyphfallSettings{.bloomStr = 0.0}, 333, 201},
      {"dense grid, strong bloom", GlyphfallSettings{.fontScale = 0.6, .bloomStr = 1.5}, 321, 179},
  };
  const struct {
    const char* name;
    Kernels kernel;
    std::vector<std::uint8_t> Steady::*output;
  } kernels[] = {
      {"glyphs", Kernels::Primitives, &Steady::scene},
      {"downsample", Kernels::Downsample, &Steady::down},
      {"blur", Kernels::Blur, &Steady::blur},
      {"post", Kernels::Post, &Steady::shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Steady reference = steadyFrame(c.settings, Kernels::Every, c.w, c.h, 90);
    for (const auto& k : kernels) {
      SCOPED_TRACE(k.name);
      const auto others =
          static_cast<Kernels>(static_cast<unsigned>(Kernels::Every) & ~static_cast<unsigned>(k.kernel));
      const Steady fastOne = steadyFrame(c.settings, others, c.w, c.h, 90);
      EXPECT_LE(largestDifference(fastOne.*k.output, reference.*k.output), 1);
    }
    // The baseline path (SSE2 on x86-64) and the widest one the CPU runs give the same bytes.
    gpu::soft::simd::setActivePath(gpu::soft::simd::Path::Baseline);
    const auto baseline = steadyFrame(c.settings, Kernels{}, c.w, c.h, 90).shown;
    gpu::soft::simd::setActivePath(gpu::soft::simd::bestPath());
    const auto fast = steadyFrame(c.settings, Kernels{}, c.w, c.h, 90).shown;
    EXPECT_TRUE(fast == baseline) << "the widest path differs from the baseline";
    ASSERT_EQ(fast.size(), reference.shown.size());
    double sum = 0.0;
    std::size_t lit = 0;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      sum += std::abs(fast[i] - reference.shown[i]);
      lit += reference.shown[i] > 40 && i % 4 != 3;
    }
    EXPECT_GT(lit, fast.size() / 200) << "the frame shows rain";
    EXPECT_LE(largestDifference(fast, reference.shown), 4) << "steps passed on stay few";
    EXPECT_LE(sum / static_cast<double>(fast.size()), 0.25) << "mean difference per channel";
  }
}
}  // namespace

namespace {
// Keeping the cells whose inputs did not change is exact: every frame of a moving rain, highlights
// and all, has the bytes of the same frame drawn whole.
TEST(WholeFrame, KeepingUnchangedCellsGivesTheBytesOfFramesDrawnWhole) {
  const GlyphfallSettings settings{.dynamics = true};
  constexpr std::size_t W = 333, H = 187;
  constexpr int kFrames = 48;
  std::vector<std::uint8_t> kept, whole;
  steadyFrame(settings, Kernels{}, W, H, kFrames, true, &kept);
  steadyFrame(settings, Kernels{}, W, H, kFrames, false, &whole);
  ASSERT_EQ(kept.size(), W * H * 4 * kFrames) << "every frame was presented";
  ASSERT_EQ(whole.size(), kept.size());
  for (int f = 0; f < kFrames; ++f) {
    const auto at = static_cast<std::ptrdiff_t>(W * H * 4) * f;
    ASSERT_TRUE(
        std::equal(kept.begin() + at, kept.begin() + at + static_cast<std::ptrdiff_t>(W * H * 4), whole.begin() + at))
        << "frame " << f;
  }
  const auto last = kept.end() - static_cast<std::ptrdiff_t>(W * H * 4);
  const auto lastBefore = last - static_cast<std::ptrdiff_t>(W * H * 4);
  EXPECT_FALSE(std::equal(last, kept.end(), lastBefore)) << "the rain moves from frame to frame";
}
}  // namespace
