#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/GlyphfallView.h"
#include "settings/GlyphfallSettings.h"
#include "tests/host/GlyphfallViewTestAccess.h"
#include "tests/settings/ConfigHome.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/RendererTestAccess.h"

namespace {

using View = GlyphfallViewTestAccess;
using Renderer = GlyphfallRendererTestAccess;

class GlyphfallViewTest : public ConfigHome {
 protected:
  // A view the host has attached a layer to, in a window of the given scale (none: no window).
  static std::unique_ptr<GlyphfallView> attachedView(double width, double height, std::optional<double> scale) {
    auto view = GlyphfallView::create(host::Rect{0, 0, width, height}, false);
    // The window comes before the layer, so that the layer is made with the window's scale in
    // reach; without a window the tests expect a scale of 2.
    if (scale) view->setWindow(std::make_shared<host::Window>(*scale));
    view->attachLayer();
    return view;
  }
};

}  // namespace

TEST_F(GlyphfallViewTest, ScreenPreviewAndArchivedViewsInitialiseAlike) {
  // Saved before the views are made, since creation is what loads the settings. Both values differ
  // from the defaults, 1.0 and false, so a view that skipped the load would show.
  GlyphfallSettings stored;
  stored.speed = 2.0;
  stored.crt = true;
  stored.save();

  struct Case {
    const char* what;
    std::unique_ptr<GlyphfallView> view;
    bool preview;
  };
  Case cases[] = {
      {"screen", GlyphfallView::create(host::Rect{0, 0, 1440, 900}, false), false},
      {"preview", GlyphfallView::create(host::Rect{0, 0, 296, 184}, true), true},
      {"archive", GlyphfallView::create(host::ViewArchive{.frame = {0, 0, 800, 600}, .isPreview = true}), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.view);
    GlyphfallView& view = *c.view;
    EXPECT_EQ(view.isPreview(), c.preview);
    // This is 1.0 / 60 as a double, to the last digit, so an exact comparison holds.
    EXPECT_EQ(view.animationTimeInterval(), 0.016666666666666666);
    EXPECT_TRUE(view.wantsLayer());
    EXPECT_TRUE(view.hasConfigureSheet());
    ASSERT_TRUE(View::device(view));
    ASSERT_TRUE(View::renderer(view));
    // The stored settings reached the renderer, and it will rebuild.
    EXPECT_EQ(Renderer::speedMul(*View::renderer(view)), 2.0);
    EXPECT_TRUE(Renderer::useCrt(*View::renderer(view)));
    EXPECT_TRUE(Renderer::needsRebuild(*View::renderer(view)));
    EXPECT_EQ(Renderer::device(*View::renderer(view)), View::device(view));
    // The layer and the window come later, on request.
    EXPECT_FALSE(View::metalLayer(view));
    EXPECT_FALSE(View::sheet(view));
  }
}

TEST_F(GlyphfallViewTest, BackingLayerIsAnOpaqueReadableBgraLayerOnTheViewsDevice) {
  auto view = GlyphfallView::create(host::Rect{0, 0, 400, 300}, false);
  const auto& layer = view->attachLayer();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer, View::metalLayer(*view));
  EXPECT_EQ(layer->device(), View::device(*view));
  EXPECT_EQ(layer->pixelFormat(), gpu::PixelFormat::BGRA8Unorm);
  EXPECT_FALSE(layer->framebufferOnly());
  EXPECT_TRUE(layer->opaque());
  EXPECT_EQ(layer->contentsScale(), 2.0) << "no window yet";

  view->setWindow(std::make_shared<host::Window>(1.5));
  // Asking again makes a new layer, which the view then uses in place of the first. It takes its
  // scale from the window set just before, 1.5 instead of the 2.0 without one.
  auto second = view->makeBackingLayer();
  EXPECT_NE(second, layer);
  EXPECT_EQ(View::metalLayer(*view), second);
  EXPECT_EQ(second->contentsScale(), 1.5);
}

TEST_F(GlyphfallViewTest, AnimateOneFrameBeforeTheLayerExistsDoesNothing) {
  auto view = GlyphfallView::create(host::Rect{0, 0, 200, 100}, false);
  ASSERT_TRUE(View::renderer(*view));
  auto& renderer = *View::renderer(*view);
  // Kept for the end of the test: with an unchanged time, an empty grid and the rebuild still
  // pending, the renderer cannot have drawn a frame.
  const double lastTime = Renderer::lastTime(renderer);
  view->animateOneFrame();
  EXPECT_FALSE(View::metalLayer(*view));
  EXPECT_TRUE(Renderer::columns(renderer).empty());
  EXPECT_TRUE(Renderer::needsRebuild(renderer));
  EXPECT_EQ(Renderer::lastTime(renderer), lastTime);
}

TEST_F(GlyphfallViewTest, DrawableIsTheViewInPixelsAndFollowsTheScale) {
  auto view = attachedView(1440, 900, 2.0);
  // Sizing alone: the frames themselves are the renderer's tests.
  View::renderer(*view).reset();
  auto& layer = *View::metalLayer(*view);
  view->animateOneFrame();
  // 1440 by 900 points at scale 2 are 2880 by 1800 pixels; the second tick shows that the size
  // does not grow from one tick to the next.
  EXPECT_EQ(layer.drawableSize(), (gpu::Size{2880, 1800}));
  EXPECT_EQ(layer.contentsScale(), 2.0);
  view->animateOneFrame();
  EXPECT_EQ(layer.drawableSize(), (gpu::Size{2880, 1800}));

  // The scale is read on every tick.
  view->window()->setBackingScaleFactor(1.0);
  view->animateOneFrame();
  EXPECT_EQ(layer.contentsScale(), 1.0);
  EXPECT_EQ(layer.drawableSize(), (gpu::Size{1440, 900}));
  view->setWindow(nullptr);
  // With the window gone the scale returns to 2, so 100.25 by 50.5 points become 200.5 by 101
  // pixels.
  view->setFrameSize(100.25, 50.5);
  view->animateOneFrame();
  EXPECT_EQ(layer.contentsScale(), 2.0);
  EXPECT_EQ(layer.drawableSize(), (gpu::Size{200.5, 101})) << "fractions are kept";
}

TEST_F(GlyphfallViewTest, ASubPixelViewLeavesTheDrawableAloneAndStillRenders) {
  auto view = attachedView(80, 50, 1.0);
  ASSERT_TRUE(View::renderer(*view));
  auto& renderer = *View::renderer(*view);
  auto& layer = *View::metalLayer(*view);
  view->animateOneFrame();
  ASSERT_EQ(layer.drawableSize(), (gpu::Size{80, 50}));
  EXPECT_FALSE(Renderer::columns(renderer).empty()) << "the first frame builds the grid";

  // One short side is enough: at scale 1 the first size is 0.4 pixels wide, the second has no
  // height, and both leave the drawable at 80 by 50.
  for (const gpu::Size points : {gpu::Size{0.4, 50}, gpu::Size{80, 0.0}}) {
    view->setFrameSize(points.width, points.height);
    // Raised anew in each round because a rendered frame clears it, which makes it the sign that
    // the renderer ran.
    Renderer::needsRebuild(renderer) = true;
    view->animateOneFrame();
    EXPECT_EQ(layer.drawableSize(), (gpu::Size{80, 50}));
    // The renderer was called: it rebuilt at the layer's unchanged size.
    EXPECT_FALSE(Renderer::needsRebuild(renderer));
  }
}

TEST_F(GlyphfallViewTest, StopReleasesTheRenderersResourcesAndTheNextTickRebuilds) {
  auto view = attachedView(80, 50, 2.0);
  // A second owner of the renderer, so that its state can be read after the stop and its identity
  // compared with what the view holds then.
  auto renderer = View::renderer(*view);
  ASSERT_TRUE(renderer);
  auto device = View::device(*view);
  view->startAnimation();
  view->animateOneFrame();
  ASSERT_FALSE(Renderer::columns(*renderer).empty());
  ASSERT_TRUE(Renderer::sceneTex(*renderer));

  view->stopAnimation();
  EXPECT_FALSE(view->isAnimating());
  EXPECT_TRUE(Renderer::columns(*renderer).empty());
  EXPECT_FALSE(Renderer::sceneTex(*renderer));
  EXPECT_EQ(Renderer::drawableSize(*renderer), (gpu::Size{0, 0}));
  // Only the contents are released. The view keeps the same renderer and device, which is why the
  // next start needs no new setup.
  EXPECT_EQ(View::renderer(*view), renderer);
  EXPECT_EQ(View::device(*view), device);

  view->startAnimation();
  view->animateOneFrame();
  EXPECT_FALSE(Renderer::columns(*renderer).empty());
  EXPECT_TRUE(Renderer::sceneTex(*renderer));
  // 80 by 50 points at scale 2, set again by the tick after the stop had brought it to 0 by 0.
  EXPECT_EQ(Renderer::drawableSize(*renderer), (gpu::Size{160, 100}));
}

TEST_F(GlyphfallViewTest, WithoutARendererTicksOnlySizeTheLayerAndStopOnlyStopsTheBase) {
  auto view = attachedView(100, 100, 2.0);
  // Emptying the view's own pointer puts it in the state of a view that has no renderer; the tick
  // and the stop must both cope with the null.
  View::renderer(*view).reset();
  view->startAnimation();
  view->animateOneFrame();
  EXPECT_EQ(View::metalLayer(*view)->drawableSize(), (gpu::Size{200, 200}));
  view->stopAnimation();
  EXPECT_FALSE(view->isAnimating());
}

TEST_F(GlyphfallViewTest, TicksPresentGreenRainOnTheLayer) {
  auto view = attachedView(240, 120, 1.0);
  ASSERT_TRUE(View::renderer(*view));
  // Channel sums of one frame. With 240 by 120 pixels of at most 255 each, a sum stays at or below
  // 7,344,000.
  struct Light {
    std::uint64_t blue = 0, green = 0, red = 0;
  };
  // The sink runs on the device's completion thread.
  std::mutex mutex;
  std::vector<Light> frames;
  View::metalLayer(*view)->setPresentationSink([&](const gpu::Texture& texture) {
    std::vector<std::uint8_t> bgra(texture.width() * texture.height() * 4);
    texture.getBytes(bgra.data(), texture.width() * 4, gpu::Region::make2D(0, 0, texture.width(), texture.height()), 0);
    Light light;
    // A pixel is four bytes in the order blue, green, red, alpha; alpha is left out, as an opaque
    // black pixel would otherwise count as light.
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
      light.blue += bgra[i];
      light.green += bgra[i + 1];
      light.red += bgra[i + 2];
    }
    // Taken only once the sums are ready, so the ticking thread waits for no more than the
    // push_back.
    std::lock_guard lock(mutex);
    frames.push_back(light);
  });
  auto lastFrameLit = [&] {
    std::lock_guard lock(mutex);
    return !frames.empty() && frames.back().green > 0;
  };
  // Columns start after random waits of up to 9 s and a tick advances the rain by at most
  // 0.05 s, so tick until a lit frame arrives, within a bound; then on for a second of rain,
  // so that trails, not just pale heads, are on the screen.
  view->startAnimation();
  int litTicks = 0;
  // Once a lit frame has been seen, litTicks rises on each tick, even if a later frame is dark, so
  // the loop ends when it reaches 20. At 0.05 s or less a tick, that is up to a second of rain.
  for (int tick = 0; tick < 800 && litTicks < 20; ++tick) {
    view->animateOneFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (litTicks > 0 || lastFrameLit()) ++litTicks;
  }
  // Frames still on the device finish before the results are read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline && View::metalLayer(*view)->drawablesInUse() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait can also end by its deadline, with the sink still able to run, so this read needs the
  // lock as well.
  std::lock_guard lock(mutex);
  ASSERT_FALSE(frames.empty());
  const Light last = frames.back();
  EXPECT_GT(last.green, 0u) << "after " << frames.size() << " frames";
  // The default rain colour and its pale head are both green above all.
  EXPECT_GT(last.green, last.red);
  EXPECT_GT(last.green, last.blue);
}

TEST_F(GlyphfallViewTest, TheHostsOptionsSeedTheRainAndStartTheClockAtZero) {
  const RandomSeed seed{.value = 7, .stream = 3};
  auto view = GlyphfallView::create(host::Rect{0, 0, 200, 100}, false,
                                    {.seed = seed, .clockByHand = true, .settings = {}, .showFrameRate = false});
  ASSERT_TRUE(View::renderer(*view));
  GlyphfallRenderer& renderer = *View::renderer(*view);
  RandomSource expected(seed);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(Renderer::random(renderer).uniformInt(0, INT64_MAX), expected.uniformInt(0, INT64_MAX));
  // The renderer's reference is 0 on every run, not the moment the view was made.
  EXPECT_TRUE(View::device(*view)->mediaClock().isManual());
  EXPECT_EQ(Renderer::lastTime(renderer), 0.0);
  EXPECT_EQ(Renderer::startTime(renderer), 0.0);

  // The contract's view keeps the system's clock.
  auto plain = GlyphfallView::create(host::Rect{0, 0, 200, 100}, false);
  ASSERT_TRUE(View::device(*plain));
  EXPECT_FALSE(View::device(*plain)->mediaClock().isManual());
}

namespace {
// The view's own device, saying it is lost once told to.
class LosableDevice : public RecordingDevice {
 public:
  using RecordingDevice::RecordingDevice;
  bool isLost() const override { return lost; }
  bool lost = false;
};
}  // namespace

// A lost device gives way to the software device on the same layer, with a new renderer, the
// same hand-driven time and one line on stderr; the view keeps nothing of the lost one.
TEST_F(GlyphfallViewTest, ALostDeviceGivesWayToTheSoftwareDeviceOnTheSameLayerAndClock) {
  auto view = attachedView(64, 48, 1.0);
  const std::shared_ptr<gpu::MetalLayer> layer = View::metalLayer(*view);
  ASSERT_TRUE(layer && View::device(*view));
  auto lost = std::make_shared<LosableDevice>(View::device(*view));
  lost->mediaClock().setManual(123.0);
  View::device(*view) = lost;
  View::renderer(*view) = GlyphfallRenderer::create(lost);
  layer->setDevice(lost);
  view->animateOneFrame();
  EXPECT_EQ(View::device(*view), lost) << "a device that is not lost stays";

  lost->lost = true;
  testing::internal::CaptureStderr();
  view->animateOneFrame();
  const std::string said = testing::internal::GetCapturedStderr();
  const std::shared_ptr<gpu::Device> now = View::device(*view);
  ASSERT_TRUE(now);
  EXPECT_NE(now, lost);
  EXPECT_EQ(layer->device(), now);
  ASSERT_TRUE(View::renderer(*view));
  EXPECT_EQ(Renderer::device(*View::renderer(*view)), now);
  EXPECT_TRUE(now->mediaClock().isManual());
  EXPECT_EQ(now->mediaClock().now(), 123.0);
  EXPECT_NE(said.find("glyphfall: the GPU device (recording "), std::string::npos) << said;
  EXPECT_NE(said.find(") was lost; using the software device\n"), std::string::npos) << said;
  view->animateOneFrame();
  EXPECT_EQ(View::device(*view), now) << "the software device is kept";
  EXPECT_EQ(lost.use_count(), 1) << "nothing but the test holds the lost device";
}
