/*
 * Draws the same 24 frames on the software device and on the Vulkan device, then compares the two
 * final pictures byte by byte, once for each look in the list. A FrameRun sets the clock, the
 * random script and the look before the first frame, so that the device is the only difference
 * between the two runs. The layer's sink copies each presented frame over the last, and the copy
 * is read once the device is idle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "VulkanFixture.h"
#include "gpu/soft/api/SoftDevice.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {

struct Look {
  std::size_t width, height;
  bool crt;
  float bloom;
};

// The renderer's frame after a run of frames from one seeded random script and one clock, read
// back from the drawable.
class FrameRun {
 public:
  FrameRun(std::shared_ptr<gpu::Device> device, const Look& look) : device_(std::move(device)), look_(look) {
    device_->mediaClock().setManual(100.0);
    renderer_ = GlyphfallRenderer::create(device_);
    std::mt19937_64 engine(20261218);
    // The engine is captured by value and the lambda is mutable, so each run starts from the same
    // seed and moves on with every draw; both bounds are inclusive.
    TA::random(*renderer_).setScript([engine](std::int64_t lo, std::int64_t hi) mutable {
      return std::uniform_int_distribution<std::int64_t>(lo, hi)(engine);
    });
    TA::useCrt(*renderer_) = look.crt;
    TA::bloomStrength(*renderer_) = look.bloom;
    shown_.resize(look.width * look.height * 4);
    layer_.setDevice(device_);
    layer_.setDrawableSize({double(look.width), double(look.height)});
    layer_.setPresentationSink([this](const gpu::Texture& t) {
      std::lock_guard lock(mutex_);
      t.getBytes(shown_.data(), look_.width * 4, gpu::Region::make2D(0, 0, look_.width, look_.height), 0);
    });
  }

  std::vector<std::uint8_t> frames(int count) {
    for (int f = 0; f < count; ++f) {
      device_->mediaClock().advance(1.0 / 60);
      renderer_->render(layer_);
      if (f == 0)
        for (auto& c : TA::columns(*renderer_)) c.delay = 0.0;  // every column falling
    }
    // Done before the lock is taken: the sink needs the same mutex, so waiting with it held could
    // leave both stuck.
    waitIdle();
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Does nothing for a device of neither type; another kind needs its own branch here, or frames()
  // may copy the picture too early.
  void waitIdle() {
    if (auto* soft = dynamic_cast<gpu::soft::SoftDevice*>(device_.get())) soft->waitUntilIdle();
    if (auto* vk = dynamic_cast<gpu::vulkan::VulkanDevice*>(device_.get())) vk->waitUntilIdle();
  }
  std::shared_ptr<gpu::Device> device_;
  Look look_;
  std::shared_ptr<GlyphfallRenderer> renderer_;
  gpu::MetalLayer layer_;
  std::mutex mutex_;
  std::vector<std::uint8_t> shown_;
};

class FramePicture : public VulkanTest, public ::testing::WithParamInterface<Look> {};

TEST_P(FramePicture, MatchesTheSoftwareDeviceWithinTwoLevels) {
  const Look look = GetParam();
  const auto soft = FrameRun(std::make_shared<gpu::soft::SoftDevice>(4), look).frames(24);
  const auto vulkan = FrameRun(device, look).frames(24);
  // Fatal, as the loop indexes both pictures by the size of the first.
  ASSERT_EQ(soft.size(), vulkan.size());
  int worst = 0;
  double sum = 0.0;
  std::size_t lit = 0;
  for (std::size_t i = 0; i < soft.size(); ++i) {
    const int d = std::abs(int(soft[i]) - int(vulkan[i]));
    worst = std::max(worst, d);
    sum += d;
    lit += soft[i] > 40 ? 1 : 0;
  }
  const double mean = sum / double(soft.size());
  RecordProperty("max_difference", worst);
  RecordProperty("mean_difference_x1000", int(mean * 1000));
  std::printf("%zux%zu crt=%d bloom=%.2f: max %d/255, mean %.4f/255\n", look.width, look.height, look.crt, look.bloom,
              worst, mean);
  EXPECT_GT(lit, soft.size() / 200) << "the picture holds rain";
  // A step in the blurred copy counts bloom times over in the picture: beyond a strength of 1, a
  // step there beside a step in the scene makes three.
  EXPECT_LE(worst, look.bloom > 1.0f ? 3 : 2);
  // A picture off by one in every byte passes the limit above but has a mean of 1; 0.25 lets at
  // most a quarter of the bytes be off by one.
  EXPECT_LE(mean, 0.25);
}

INSTANTIATE_TEST_SUITE_P(Looks, FramePicture,
                         ::testing::Values(Look{1920, 1080, false, 0.0f}, Look{1920, 1080, false, 0.9f},
                                           Look{1920, 1080, true, 0.0f}, Look{1920, 1080, true, 0.9f},
                                           Look{333, 187, false, 0.0f}, Look{333, 187, false, 0.9f},
                                           Look{333, 187, true, 0.0f}, Look{333, 187, true, 0.9f},
                                           Look{1920, 1080, false, 2.0f}, Look{333, 187, true, 2.0f}),
                         [](const auto& p) {
                           // GoogleTest needs each name unique and free of punctuation. A strength
                           // above 1 is asked for first, since 2.0 is also above 0: the last look
                           // becomes 333x187CrtFullBloom.
                           const Look& l = p.param;
                           return std::to_string(l.width) + "x" + std::to_string(l.height) + (l.crt ? "Crt" : "Plain") +
                                  (l.bloom > 1   ? "FullBloom"
                                   : l.bloom > 0 ? "Bloom"
                                                 : "NoBloom");
                         });

}  // namespace
