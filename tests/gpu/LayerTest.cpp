// The layer's drawables: in memory lent by the side that shows them where the device can draw
// there, else the layer's own textures handed to the sink; and at most as many out as allowed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "gpu/MetalLayer.h"
#include "tests/gpu/GpuHarness.h"

namespace {

using namespace std::chrono_literals;

class Layer : public GpuTest {};

// One 8x4 image, lent to one frame at a time; records what happened to each loan.
struct OneImage : gpu::DrawableMemory {
  std::mutex mutex;
  std::shared_ptr<std::uint8_t[]> pixels{new std::uint8_t[8 * 4 * 4]()};
  bool lent = false;
  int lends = 0, presents = 0, givenBack = 0;
  std::uint64_t contents = 0;

  std::optional<Loan> lend(std::size_t w, std::size_t h) override {
    std::lock_guard lock(mutex);
    if (w != 8 || h != 4 || lent) return std::nullopt;
    lent = true;
    ++lends;
    return Loan{
        .pixels = pixels, .image = 0, .layout = 1, .contents = contents, .ticket = static_cast<std::uint64_t>(lends)};
  }
  void present(const Loan&, const gpu::Texture& texture) override {
    std::lock_guard lock(mutex);
    EXPECT_EQ(texture.width(), 8u);
    ++presents;
  }
  void giveBack(const Loan&) override {
    std::lock_guard lock(mutex);
    lent = false;
    ++givenBack;
  }
};

TEST_P(Layer, DrawsInLentMemoryWhereTheDeviceCanAndHandsTheSinkEverythingElse) {
  TestGpu gpu(GetParam());
  const bool drawsInMemory = GetParam().name == "soft";
  gpu::MetalLayer layer;
  layer.setDevice(gpu.device);
  auto memory = std::make_shared<OneImage>();
  layer.setDrawableMemory(memory);
  int sunk = 0;
  layer.setPresentationSink([&](const gpu::Texture&) { ++sunk; });

  // A frame of the memory's size, then one of another (a resize in flight), then the first again.
  for (auto [w, h] : {std::pair{8, 4}, std::pair{6, 6}, std::pair{8, 4}}) {
    layer.setDrawableSize({static_cast<double>(w), static_cast<double>(h)});
    auto drawable = layer.nextDrawable();
    ASSERT_TRUE(drawable);
    auto cb = gpu.queue->commandBuffer();
    cb->renderCommandEncoder(TestGpu::pass(drawable->texture(), gpu::LoadAction::Clear, {1, 0.5, 0, 1}))->endEncoding();
    cb->presentDrawable(std::move(drawable));
    cb->commit();
    cb->waitUntilCompleted();
  }
  std::lock_guard lock(memory->mutex);
  if (drawsInMemory) {
    EXPECT_EQ(memory->presents, 2);
    EXPECT_EQ(sunk, 1) << "only the frame of another size is the sink's";
    // BGRA8: blue 0, green 0.5, red 1.
    EXPECT_EQ(memory->pixels[(3 * 8 + 7) * 4 + 0], 0);
    EXPECT_EQ(memory->pixels[(3 * 8 + 7) * 4 + 1], 128);
    EXPECT_EQ(memory->pixels[(3 * 8 + 7) * 4 + 2], 255);
  } else {
    EXPECT_EQ(memory->presents, 0);
    EXPECT_EQ(sunk, 3);
  }
  EXPECT_EQ(memory->givenBack, memory->lends) << "every loan comes back";
  EXPECT_FALSE(memory->lent);
}

TEST_P(Layer, HandsOutNoMoreDrawablesThanItsCount) {
  TestGpu gpu(GetParam());
  gpu::MetalLayer layer;
  layer.setDevice(gpu.device);
  layer.setDrawableSize({4, 4});
  layer.setMaximumDrawableCount(1);
  auto held = layer.nextDrawable();
  ASSERT_TRUE(held);
  auto next = std::async(std::launch::async, [&] { return layer.nextDrawable(); });
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout) << "a second drawable while the only one is out";
  held.reset();
  EXPECT_TRUE(next.get()) << "the drawable let go is handed out again";
}

// The view replaces a lost device on the same layer: the old device's textures must not be drawn
// into by the new one, nor keep its memory.
TEST_P(Layer, ANewDeviceGetsDrawablesOfItsOwnAndTheOldOnesAreLetGo) {
  TestGpu gpu(GetParam());
  gpu::MetalLayer layer;
  layer.setDevice(gpu.device);
  layer.setDrawableSize({4, 4});
  auto idle = layer.nextDrawable();
  auto held = layer.nextDrawable();
  ASSERT_TRUE(idle && held);
  std::weak_ptr<gpu::Texture> idleTexture = idle->texture(), heldTexture = held->texture();
  idle.reset();

  TestGpu other(GetParam());
  layer.setDevice(other.device);
  EXPECT_TRUE(idleTexture.expired()) << "a free drawable's texture goes with the device change";
  EXPECT_FALSE(heldTexture.expired()) << "one still out is the frame's until it comes back";
  held.reset();
  EXPECT_TRUE(heldTexture.expired()) << "and goes when it does";
  EXPECT_TRUE(layer.nextDrawable()) << "the new device makes the drawables from now on";
}

INSTANTIATE_TEST_SUITE_P(Devices, Layer, testing::ValuesIn(testDevices()), deviceName);

}  // namespace
