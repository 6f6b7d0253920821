#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include "app/present/FrameSlot.h"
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
    layout = {{app::PixelMemory::heap(stride * static_cast<std::size_t>(h))}, w, h, stride};
    // Leftovers of an earlier picture.
    std::memset(layout.images[0]->data(), 0xAB, layout.images[0]->size());
  }
  const std::uint8_t* at(int x, int y) const {
    return layout.images[0]->data() + static_cast<std::size_t>(y) * stride + x * 4;
  }
};

// Images a device may draw into, as shared images are: rows of width * 4 bytes.
app::FrameLayout lendable(int w, int h, std::size_t count = app::FrameSlot::kMaximumImages) {
  app::FrameLayout layout{{}, w, h, static_cast<std::size_t>(w) * 4, true};
  for (std::size_t i = 0; i < count; ++i)
    layout.images.push_back(app::PixelMemory::heap(layout.bytesPerRow * static_cast<std::size_t>(h)));
  return layout;
}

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

TEST(FrameSlot, LendsOnlyImagesNobodyShowsOrDrawsAndPresentingMarksThemReady) {
  app::FrameSlot slot;
  slot.setLayout(lendable(4, 2));
  const CpuTexture unused(4, 2, gpu::PixelFormat::BGRA8Unorm);
  EXPECT_FALSE(slot.lend(4, 3)) << "a drawable of another size (a resize in flight) draws in its own texture";

  auto a = slot.lend(4, 2);
  ASSERT_TRUE(a);
  EXPECT_FALSE(slot.beginPresent()) << "a frame still being drawn is not put";
  slot.present(*a, unused);
  const auto put = slot.beginPresent();
  ASSERT_EQ(put, a->image);
  slot.giveBack(*a);  // the drawable goes after its present: the server keeps the image

  auto b = slot.lend(4, 2), c = slot.lend(4, 2);
  ASSERT_TRUE(b && c);
  EXPECT_NE(b->image, a->image);
  EXPECT_NE(c->image, a->image);
  EXPECT_NE(b->image, c->image);
  EXPECT_FALSE(slot.lend(4, 2)) << "one image with the server, two being drawn: none is free";

  // Two frames complete while the server still reads: the newer one replaces the older, and
  // the image of the one waiting to be put is not taken for drawing meanwhile.
  slot.present(*b, unused);
  EXPECT_FALSE(slot.lend(4, 2)) << "a ready frame lost for one not drawn yet";
  slot.present(*c, unused);
  EXPECT_EQ(slot.droppedFrames(), 1u);
  auto d = slot.lend(4, 2);
  ASSERT_TRUE(d) << "the frame that lost its turn frees its image";
  EXPECT_EQ(d->image, b->image);
  slot.endPresent();
  EXPECT_EQ(slot.beginPresent(), c->image);
  slot.endPresent();

  // An unpresented drawable gives its image back; a late give-back of an old loan frees nothing.
  slot.giveBack(*d);
  auto e = slot.lend(4, 2);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->image, c->image) << "the image last put is drawn again, so its texture can keep what did not change";
  slot.giveBack(*b);
  slot.giveBack(*d);
  slot.present(*e, unused);
  EXPECT_TRUE(slot.beginPresent()) << "an old loan's give-back freed a later one";
  slot.endPresent();
  EXPECT_EQ(slot.storedFrames(), 4u) << "a, b (dropped later), c and e became ready";
}

TEST(FrameSlot, AnExposedWindowGetsItsLastFrameOnlyWhileNothingDrawsOverIt) {
  app::FrameSlot slot;
  slot.setLayout(lendable(2, 2, 1));
  const CpuTexture unused(2, 2, gpu::PixelFormat::BGRA8Unorm);
  auto a = slot.lend(2, 2);
  ASSERT_TRUE(a);
  slot.present(*a, unused);
  ASSERT_TRUE(slot.beginPresent());
  slot.endPresent();
  EXPECT_TRUE(slot.beginPresent(true));
  slot.endPresent();
  auto b = slot.lend(2, 2);
  ASSERT_TRUE(b);
  EXPECT_FALSE(slot.beginPresent(true)) << "the image is being drawn over";
}

TEST(FrameSlot, AFrameDrawnBeforeAResizeIsCopiedIntoTheNewImages) {
  app::FrameSlot slot;
  slot.setLayout(lendable(3, 2));
  auto old = slot.lend(3, 2);
  ASSERT_TRUE(old);
  const auto frame = numbered(3, 2);
  std::memcpy(old->pixels.get(), frame->data(), 3 * 2 * 4);

  const app::FrameLayout resized = lendable(5, 4);
  slot.setLayout(resized);
  slot.present(*old, *frame);
  const auto put = slot.beginPresent();
  ASSERT_TRUE(put);
  const std::uint8_t* image = resized.images[*put]->data();
  EXPECT_EQ(image[(1 * 5 + 2) * 4 + 0], 2) << "the old frame's pixel (2, 1)";
  EXPECT_EQ(image[(1 * 5 + 2) * 4 + 1], 1);
  EXPECT_EQ(image[(3 * 5 + 4) * 4 + 2], 0) << "the margin is black";
  slot.endPresent();
  slot.giveBack(*old);

  // A texture over an image written by a copy is made anew: the loan says so.
  std::set<std::size_t> copied{*put};
  bool sawCopied = false;
  for (int i = 0; i < 3; ++i) {
    auto loan = slot.lend(5, 4);
    ASSERT_TRUE(loan);
    if (copied.count(loan->image)) {
      EXPECT_NE(loan->contents, 0u);
      sawCopied = true;
    }
  }
  EXPECT_TRUE(sawCopied);
}

TEST(FrameSlot, ADeviceDrawingIntoLentImagesNeverTearsWhatTheServerReads) {
  // The device thread fills each lent image with its frame's number and presents it; the
  // presenter checks every image it puts holds one frame whole, and frames in order. Under
  // ThreadSanitizer an image drawn while it is read shows as a race as well.
  constexpr int kW = 64, kH = 32;
  const app::FrameLayout layout = lendable(kW, kH);
  app::FrameSlot slot;
  slot.setLayout(layout);
  const CpuTexture unused(kW, kH, gpu::PixelFormat::BGRA8Unorm);
  constexpr long kFrames = 300;
  std::atomic<long> presented{0};
  std::thread device([&] {
    // Two frames in flight, as the renderer keeps: with one image at the server, none is free.
    std::deque<app::FrameSlot::Loan> inFlight;
    for (std::uint32_t n = 1; presented < kFrames;) {
      if (auto loan = slot.lend(kW, kH)) {
        auto* words = reinterpret_cast<std::uint32_t*>(loan->pixels.get());
        std::fill(words, words + kW * kH, n++);
        inFlight.push_back(*loan);
      }
      if (inFlight.size() == 2 || (!inFlight.empty() && n % 3 == 0)) {
        slot.present(inFlight.front(), unused);
        slot.giveBack(inFlight.front());
        inFlight.pop_front();
      }
    }
    for (const auto& loan : inFlight) slot.giveBack(loan);
  });
  long torn = 0, backwards = 0;
  std::uint32_t last = 0;
  while (presented < kFrames) {
    const auto image = slot.beginPresent();
    if (!image) continue;
    const auto* words = reinterpret_cast<const std::uint32_t*>(layout.images[*image]->data());
    const std::uint32_t first = words[0];
    // The server takes its time reading: long enough for the device to draw a frame meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    for (int i = 0; i < kW * kH; i += 97) torn += words[i] != first ? 1 : 0;
    backwards += words[0] <= last ? 1 : 0;
    last = words[0];
    ++presented;
    slot.endPresent();
  }
  device.join();
  EXPECT_EQ(torn, 0) << "pixels of different frames in one put image";
  EXPECT_EQ(backwards, 0) << "a frame put again, or an older one after a newer";
}

}  // namespace

namespace {

// A compositor holds the buffer it shows until the next one is committed, and releases each on
// its own: the frame slot frees only the image released, never one the compositor still reads.
TEST(FrameSlot, ReleasingOneImageLeavesTheOthersWithTheServer) {
  app::FrameSlot slot;
  slot.setLayout(lendable(2, 2));
  const auto frame = numbered(2, 2);

  ASSERT_TRUE(slot.store(*frame));
  const auto first = slot.beginPresent();
  ASSERT_TRUE(first);
  // The next frame goes to the server while the first is still held there.
  ASSERT_TRUE(slot.store(*frame));
  const auto second = slot.beginPresent();
  ASSERT_TRUE(second);
  ASSERT_NE(*first, *second);

  slot.endPresent(*first);
  EXPECT_TRUE(slot.presenting()) << "the second image is still the server's";
  // Two frames can now be drawn (the freed image and the third), never into the second.
  const auto loanA = slot.lend(2, 2), loanB = slot.lend(2, 2);
  ASSERT_TRUE(loanA && loanB);
  EXPECT_NE(loanA->image, *second);
  EXPECT_NE(loanB->image, *second);
  EXPECT_FALSE(slot.lend(2, 2)) << "every image is drawn into or read";

  // A release of an image the server no longer holds, or of one out of range, changes nothing.
  slot.endPresent(*first);
  slot.endPresent(app::FrameSlot::kMaximumImages);
  EXPECT_FALSE(slot.lend(2, 2));
  slot.endPresent(*second);
  EXPECT_FALSE(slot.presenting());
  EXPECT_TRUE(slot.lend(2, 2));
}

}  // namespace
