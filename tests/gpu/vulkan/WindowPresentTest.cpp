#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "VulkanFixture.h"
#include "settings/GlyphfallSettings.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {

// Windows of the test's X server (the test command starts one); X errors about windows that are
// gone are expected here and only counted.
class WindowPresent : public VulkanTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "the display cannot be opened";
    VulkanTest::SetUp();
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    VulkanTest::TearDown();
    if (display) XCloseDisplay(display);
  }

  Window makeWindow(unsigned width, unsigned height) {
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, w);
    XSync(display, False);
    return w;
  }

  // The share of pixels of the window that are not black, as the X server holds them.
  double litShare(Window w, unsigned width, unsigned height) {
    XSync(display, False);
    XImage* image = XGetImage(display, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return 0.0;
    std::size_t lit = 0;
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) lit += (XGetPixel(image, int(x), int(y)) & 0xffffff) > 0x101010 ? 1 : 0;
    XDestroyImage(image);
    return double(lit) / double(width * height);
  }

  void frames(GlyphfallRenderer& r, gpu::MetalLayer& layer, int count) {
    for (int f = 0; f < count; ++f) {
      device->mediaClock().advance(1.0 / 60);
      r.render(layer);
      if (f == 0)
        for (auto& c : TA::columns(r)) c.delay = 0.0;
    }
    device->waitUntilIdle();
  }

  // Presentation is asynchronous: frames go on until the window shows rain, for a few seconds.
  double rainShown(GlyphfallRenderer& r, gpu::MetalLayer& layer, Window w, unsigned width, unsigned height) {
    double lit = 0.0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((lit = litShare(w, width, height)) <= 0.01 && std::chrono::steady_clock::now() < until) frames(r, layer, 1);
    return lit;
  }

  Display* display = nullptr;
};

TEST_F(WindowPresent, ShowsFramesThroughTheSwapchainFollowsResizesAndEndsWithTheWindow) {
  device->mediaClock().setManual(50.0);
  auto renderer = GlyphfallRenderer::create(device);
  ASSERT_TRUE(renderer);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  Window w = makeWindow(320, 200);
  ASSERT_TRUE(layer.attachWindow({.display = display, .window = w}));
  EXPECT_TRUE(layer.presentsToWindow());
  layer.setDrawableSize({320, 200});
  frames(*renderer, layer, 30);
  EXPECT_GT(rainShown(*renderer, layer, w, 320, 200), 0.01) << "rain in the window, shown by the device alone";
  EXPECT_LE(layer.drawablesInUse(), gpu::MetalLayer::kMaximumDrawableCount);

  // A larger window: the chain is rebuilt at the new size and frames go on.
  XResizeWindow(display, w, 400, 260);
  XSync(display, False);
  layer.setDrawableSize({400, 260});
  frames(*renderer, layer, 20);
  EXPECT_GT(rainShown(*renderer, layer, w, 400, 260), 0.01);
  // A settings change rebuilds everything on the device, with the layers still quiet.
  renderer->apply(GlyphfallSettings{});
  frames(*renderer, layer, 5);

  // The window goes while the chain is in use: no drawable any more, no crash, the layer says so.
  XDestroyWindow(display, w);
  XSync(display, False);
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 5 && !layer.windowLost(); ++i) frames(*renderer, layer, 1);
  EXPECT_TRUE(layer.windowLost());
  EXPECT_FALSE(layer.nextDrawable());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8)) << "each wait ends within a second";
  layer.detachWindow();
}

// A loss where only a window can report it, acquiring or presenting its image: the device says
// so and hands out no more images, and the layer, detached and given the software device as the
// view does, shows that device's frames through its sink.
TEST_F(WindowPresent, ALossAtAcquireOrPresentLeavesTheLayerToTheSoftwareDevice) {
  for (const gpu::FaultKind point : {gpu::FaultKind::LossAtAcquire, gpu::FaultKind::LossAtPresent}) {
    SCOPED_TRACE(point == gpu::FaultKind::LossAtAcquire ? "acquire" : "present");
    auto lost = makeValidatedVulkanDevice();
    ASSERT_TRUE(lost);
    lost->mediaClock().setManual(50.0);
    auto renderer = GlyphfallRenderer::create(lost);
    ASSERT_TRUE(renderer);
    gpu::MetalLayer layer;
    layer.setDevice(lost);
    const Window w = makeWindow(160, 100);
    ASSERT_TRUE(layer.attachWindow({.display = display, .window = w}));
    layer.setDrawableSize({160, 100});
    auto tick = [&](GlyphfallRenderer& r, gpu::Device& d) {
      d.mediaClock().advance(1.0 / 60);
      r.render(layer);
    };
    for (int f = 0; f < 3; ++f) tick(*renderer, *lost);
    lost->waitUntilIdle();
    ASSERT_FALSE(lost->isLost());

    lost->failNext(point, 1);
    for (int f = 0; f < 3; ++f) tick(*renderer, *lost);
    lost->waitUntilIdle();
    EXPECT_TRUE(lost->isLost());
    EXPECT_FALSE(layer.nextDrawable()) << "no image of the window once the device is lost";

    std::atomic<int> shown{0};
    layer.setPresentationSink([&](const gpu::Texture&) { ++shown; });
    layer.detachWindow();
    auto soft = std::make_shared<gpu::soft::SoftDevice>(2);
    soft->mediaClock().setManual(lost->mediaClock().now());
    layer.setDevice(soft);
    renderer = GlyphfallRenderer::create(soft);
    ASSERT_TRUE(renderer);
    for (int f = 0; f < 3; ++f) tick(*renderer, *soft);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (shown.load() < 3 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(shown.load(), 3);
    layer.setPresentationSink(nullptr);
    expectNoValidationMessages(*lost);
    XDestroyWindow(display, w);
  }
}

}  // namespace
