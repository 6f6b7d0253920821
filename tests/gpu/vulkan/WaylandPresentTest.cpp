#include <gtest/gtest.h>

#if GLYPHFALL_HAVE_XDG_SHELL
#include <sys/socket.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "VulkanFixture.h"
#include "app/wayland/protocols/xdg-shell-client-protocol.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;
using Clock = std::chrono::steady_clock;

namespace {

// Toplevels of the test's Wayland compositor (the test command starts headless sway and names it
// in WAYLAND_DISPLAY). The test thread is the host here: it answers the compositor's events
// between frames, as a host's loop would.
class WaylandPresent : public VulkanTest {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland compositor (WAYLAND_DISPLAY is not set)";
    display = wl_display_connect(nullptr);
    ASSERT_TRUE(display) << "WAYLAND_DISPLAY names a compositor that cannot be reached";
    registry = wl_display_get_registry(display);
    static constexpr wl_registry_listener registryListener{
        .global =
            [](void* data, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t) {
              auto* self = static_cast<WaylandPresent*>(data);
              if (std::strcmp(interface, wl_compositor_interface.name) == 0)
                self->compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
              if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
                self->shell = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &registryListener, this);
    wl_display_roundtrip(display);
    ASSERT_TRUE(compositor && shell) << "the compositor offers no wl_compositor or xdg_wm_base";
    static constexpr xdg_wm_base_listener shellListener{
        .ping = [](void*, xdg_wm_base* s, std::uint32_t serial) { xdg_wm_base_pong(s, serial); }};
    xdg_wm_base_add_listener(shell, &shellListener, nullptr);
    VulkanTest::SetUp();
  }
  void TearDown() override {
    VulkanTest::TearDown();
    unmap();
    if (surface) wl_surface_destroy(surface);
    if (shell) xdg_wm_base_destroy(shell);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // A mapped toplevel: its first configure acknowledged and committed, as xdg-shell asks before
  // the first buffer.
  gpu::NativeWindow mapToplevel() {
    surface = wl_compositor_create_surface(compositor);
    xdgSurface = xdg_wm_base_get_xdg_surface(shell, surface);
    static constexpr xdg_surface_listener surfaceListener{
        .configure = [](void* data, xdg_surface* s, std::uint32_t serial) {
          xdg_surface_ack_configure(s, serial);
          static_cast<WaylandPresent*>(data)->configured = true;
        }};
    xdg_surface_add_listener(xdgSurface, &surfaceListener, this);
    toplevel = xdg_surface_get_toplevel(xdgSurface);
    xdg_toplevel_set_title(toplevel, "glyphfall vulkan test");
    wl_surface_commit(surface);
    while (!configured && wl_display_roundtrip(display) >= 0) {
    }
    wl_surface_commit(surface);
    return {.system = gpu::NativeWindow::System::Wayland, .display = display, .surface = surface};
  }
  // Takes the surface's role away: the compositor shows it no more and sends it no frame callbacks.
  void unmap() {
    if (toplevel) xdg_toplevel_destroy(toplevel);
    if (xdgSurface) xdg_surface_destroy(xdgSurface);
    toplevel = nullptr;
    xdgSurface = nullptr;
    if (display) wl_display_flush(display);
  }

  void frames(GlyphfallRenderer& r, gpu::MetalLayer& layer, int count) {
    for (int f = 0; f < count; ++f) {
      device->mediaClock().advance(1.0 / 60);
      r.render(layer);
      wl_display_dispatch_pending(display);
      wl_display_flush(display);
      for (auto& c : TA::columns(r)) c.delay = 0.0;
    }
    device->waitUntilIdle();
  }

  // The size of the next drawable, let go unpresented (its image is kept for the next frame).
  gpu::Size drawableSize(gpu::MetalLayer& layer) {
    const auto d = layer.nextDrawable();
    if (!d) return {};
    return {double(d->texture()->width()), double(d->texture()->height())};
  }

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  xdg_wm_base* shell = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  bool configured = false;
};

TEST_F(WaylandPresent, ShowsFramesOnAToplevelAndRebuildsTheChainAtEachNewSize) {
  device->mediaClock().setManual(50.0);
  auto renderer = GlyphfallRenderer::create(device);
  ASSERT_TRUE(renderer);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  ASSERT_TRUE(layer.attachWindow(mapToplevel()));
  EXPECT_TRUE(layer.presentsToWindow());
  // Each size in turn: the chain's images are of the requested size (a Wayland surface has none
  // of its own) and every frame is shown.
  for (const gpu::Size size : {gpu::Size{320, 200}, gpu::Size{400, 260}, gpu::Size{160, 90}}) {
    SCOPED_TRACE(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    layer.setDrawableSize(size);
    const auto before = layer.framesShownInWindow();
    frames(*renderer, layer, 20);
    EXPECT_EQ(layer.framesShownInWindow() - before, 20u);
    EXPECT_EQ(drawableSize(layer), size);
    EXPECT_FALSE(layer.windowLost());
  }
  // For scripts/check-vulkan-wayland.sh: the compositor's own picture of the rain, taken while
  // the toplevel still shows the last frame.
  if (const char* shot = std::getenv("GLYPHFALL_WAYLAND_SCREENSHOT")) {
    layer.setDrawableSize({640, 360});
    frames(*renderer, layer, 90);
    EXPECT_EQ(std::system((std::string("grim ") + shot).c_str()), 0);
  }
  layer.detachWindow();
}

// Two drawables out before either is presented: the second present must not wait for the first
// frame to be shown. It is let go with its chain; frames go on after, the layers quiet.
TEST_F(WaylandPresent, TwoDrawablesPresentedBackToBackNeitherWaitNorUpsetTheChain) {
  device->mediaClock().setManual(50.0);
  auto renderer = GlyphfallRenderer::create(device);
  ASSERT_TRUE(renderer);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  ASSERT_TRUE(layer.attachWindow(mapToplevel()));
  layer.setDrawableSize({240, 160});
  frames(*renderer, layer, 3);
  auto queue = device->newCommandQueue();
  ASSERT_TRUE(queue);
  auto backToBack = [&] {
    auto first = layer.nextDrawable();
    auto second = layer.nextDrawable();
    ASSERT_TRUE(first && second);
    const auto start = Clock::now();
    for (const auto& d : {first, second}) {
      auto buffer = queue->commandBuffer();
      gpu::RenderPassDescriptor pass;
      pass.colorAttachments[0] = {.texture = d->texture(),
                                  .loadAction = gpu::LoadAction::Clear,
                                  .clearColor = {0.0, 0.3, 0.0, 1.0},
                                  .storeAction = gpu::StoreAction::Store};
      buffer->renderCommandEncoder(pass)->endEncoding();
      buffer->presentDrawable(d);
      buffer->commit();
    }
    first.reset();
    second.reset();
    device->waitUntilIdle();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  };
  for (int round = 0; round < 3; ++round) backToBack();
  const auto before = layer.framesShownInWindow();
  frames(*renderer, layer, 10);
  EXPECT_EQ(layer.framesShownInWindow() - before, 10u);
  EXPECT_FALSE(layer.windowLost());

  // Hidden once the last frame was shown: the first of the two is never shown, so the second
  // would wait for it for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wl_display_roundtrip(display);
  unmap();
  const auto shownBefore = layer.framesShownInWindow();
  backToBack();
  EXPECT_EQ(layer.framesShownInWindow() - shownBefore, 1u) << "the second present was dropped, not shown";
  layer.detachWindow();
}

// The device choice asks the compositor the program will use whether a device can present there:
// the CPU implementation can, so a device that must is had, on a Wayland surface.
TEST_F(WaylandPresent, ADeviceThatMustPresentToTheCompositorIsHadAndPresents) {
  const char* before = std::getenv("GLYPHFALL_DISPLAY_SERVER");
  const std::string saved = before ? before : "";
  setenv("GLYPHFALL_DISPLAY_SERVER", "wayland", 1);
  std::string why;
  auto presenting = gpu::vulkan::VulkanDevice::create({.allowCpu = true, .presentToDisplay = true}, why);
  if (before)
    setenv("GLYPHFALL_DISPLAY_SERVER", saved.c_str(), 1);
  else
    unsetenv("GLYPHFALL_DISPLAY_SERVER");
  ASSERT_TRUE(presenting) << why;
  gpu::MetalLayer layer;
  layer.setDevice(presenting);
  EXPECT_TRUE(layer.attachWindow(mapToplevel()));
  layer.detachWindow();
}

// What Mesa's Wayland presentation alone would do here is wait forever inside the present for
// a frame callback the compositor never sends to a surface it does not show.
TEST_F(WaylandPresent, AHiddenSurfaceNeverHangsAFrameAndALostConnectionEndsTheSurface) {
  device->mediaClock().setManual(50.0);
  auto renderer = GlyphfallRenderer::create(device);
  ASSERT_TRUE(renderer);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  ASSERT_TRUE(layer.attachWindow(mapToplevel()));
  layer.setDrawableSize({200, 120});
  frames(*renderer, layer, 5);
  ASSERT_EQ(layer.framesShownInWindow(), 5u);

  unmap();
  auto start = Clock::now();
  frames(*renderer, layer, 4);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << "each frame waits a second at most";
  const auto hidden = layer.framesShownInWindow();
  // sway sends an unmapped surface no frame callbacks; weston answers them all the same, and
  // there nothing is hidden to wait for.
  if (hidden <= 6u) {
    start = Clock::now();
    EXPECT_FALSE(layer.nextDrawable()) << "no image while the last frame is still unshown";
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  } else {
    std::printf("this compositor answers the frame callbacks of an unmapped surface: no wait to test\n");
  }
  EXPECT_FALSE(layer.windowLost()) << "a hidden surface may be shown again";

  // The compositor goes: the surface ends, at once and for good.
  ::shutdown(wl_display_get_fd(display), SHUT_RDWR);
  start = Clock::now();
  frames(*renderer, layer, 2);
  EXPECT_TRUE(layer.windowLost());
  EXPECT_FALSE(layer.nextDrawable());
  EXPECT_EQ(layer.framesShownInWindow(), hidden);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  layer.detachWindow();
}

}  // namespace

#endif
