#include "app/x11/FrameSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/app/PaintingView.h"

namespace {

using testing_app::CpuTexture;

// Each texel's bytes name where it is: B = x, G = y, R = 7, A = 255.
std::shared_ptr<CpuTexture> numbered(std::size_t w, std::size_t h) {
  auto t = std::make_shared<CpuTexture>(w, h, gpu::PixelFormat::BGRA8Unorm);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = t->data() + (y * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 7, p[3] = 255;
    }
  return t;
}

struct Image {
  int width, height;
  std::size_t stride;
  app::FrameLayout layout;
  Image(int w, int h, std::size_t padding = 8)
      : width(w), height(h), stride(static_cast<std::size_t>(w) * 4 + padding) {
    layout = {app::PixelMemory::heap(stride * static_cast<std::size_t>(h)), w, h, stride};
    // Leftovers of an earlier picture.
    std::memset(layout.memory->data(), 0xAB, layout.memory->size());
  }
  const std::uint8_t* at(int x, int y) const { return layout.memory->data() + static_cast<std::size_t>(y) * stride + x * 4; }
};

TEST(FrameSlot, CopiesAFrameOfTheImageSizeRowByRowAtTheImageStride) {
  app::FrameSlot slot;
  Image image(6, 4);
  slot.setLayout(image.layout);
  EXPECT_FALSE(slot.beginPresent());
  ASSERT_TRUE(slot.store(*numbered(6, 4)));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(image.at(x, y)[0], x);
      EXPECT_EQ(image.at(x, y)[1], y);
      EXPECT_EQ(image.at(x, y)[2], 7);
    }
  // The padding at the end of each row is not the image's and stays untouched.
  EXPECT_EQ(image.at(6, 0)[0], 0xAB);
}

TEST(FrameSlot, FramesOfAnotherSizeAreCutOrPaddedWithBlack) {
  app::FrameSlot slot;
  Image image(6, 4);
  slot.setLayout(image.layout);

  // A frame from before a resize to a larger window: the margin is black, not stale.
  ASSERT_TRUE(slot.store(*numbered(4, 3)));
  EXPECT_EQ(image.at(3, 2)[0], 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      if (x >= 4 || y >= 3) {
        EXPECT_EQ(image.at(x, y)[2], 0) << x << "," << y;
      }
    }

  // A larger frame: cut to the image, nothing written beyond its rows.
  ASSERT_TRUE(slot.store(*numbered(9, 9)));
  EXPECT_EQ(image.at(5, 3)[0], 5);
  EXPECT_EQ(image.at(5, 3)[1], 3);
  EXPECT_EQ(image.at(6, 0)[0], 0xAB);
}

TEST(FrameSlot, DropsFramesWhileTheServerReadsAndRepaintsOnlyWhatWasShown) {
  app::FrameSlot slot;
  Image image(2, 2);
  slot.setLayout(image.layout);
  EXPECT_FALSE(slot.beginPresent(true)) << "nothing shown yet, nothing to repaint";

  ASSERT_TRUE(slot.store(*numbered(2, 2)));
  ASSERT_TRUE(slot.beginPresent());
  EXPECT_FALSE(slot.store(*numbered(2, 2))) << "the server still reads the image";
  EXPECT_FALSE(slot.beginPresent());
  slot.endPresent();

  EXPECT_FALSE(slot.beginPresent()) << "no new frame";
  EXPECT_TRUE(slot.beginPresent(true));
  slot.endPresent();
  EXPECT_EQ(slot.storedFrames(), 1u);
  EXPECT_EQ(slot.droppedFrames(), 1u);

  // Other formats and a slot without memory drop the frame as well.
  EXPECT_FALSE(slot.store(CpuTexture(2, 2, gpu::PixelFormat::RGBA8Unorm)));
  slot.setLayout({});
  EXPECT_FALSE(slot.store(*numbered(2, 2)));
  EXPECT_FALSE(slot.beginPresent(true)) << "a new layout forgets what was shown";
}

TEST(FrameSlot, CompletionThreadAndPresenterNeverShareTheImage) {
  // Under ThreadSanitizer a copy into the image while the presenter reads it shows as a race;
  // here the presenter also checks each frame it takes is whole (all rows from one frame).
  app::FrameSlot slot;
  Image image(32, 32, 0);
  slot.setLayout(image.layout);
  std::vector<std::shared_ptr<CpuTexture>> frames;
  for (int k = 0; k < 4; ++k) {
    auto t = std::make_shared<CpuTexture>(32, 32, gpu::PixelFormat::BGRA8Unorm);
    std::memset(t->data(), 10 * (k + 1), 32 * 32 * 4);
    frames.push_back(t);
  }
  // Both sides go on until the presenter has taken enough frames to have met the copier often.
  constexpr long kFrames = 300;
  std::atomic<long> presented{0};
  std::thread gpu([&] {
    for (int i = 0; presented < kFrames; ++i) slot.store(*frames[static_cast<std::size_t>(i % 4)]);
  });
  long torn = 0;
  while (presented < kFrames) {
    if (!slot.beginPresent()) continue;
    const std::uint8_t first = image.at(0, 0)[0];
    for (int y = 0; y < 32; y += 7) torn += image.at(31, y)[0] != first ? 1 : 0;
    ++presented;
    slot.endPresent();
  }
  gpu.join();
  EXPECT_EQ(torn, 0) << "rows of different frames in one presented image";
  EXPECT_GE(slot.storedFrames(), static_cast<std::uint64_t>(kFrames));
}

}  // namespace
