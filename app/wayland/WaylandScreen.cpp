/*
 * Keeps one surface showing an animated view, from its role through size and scale to its frames.
 * The constructor commits the surface without a buffer; view, driver and presenter are made only
 * when the first usable configure arrives. After that tick() asks for a frame callback and draws,
 * present() commits what is ready, and no further tick draws until the callback has come. Size and
 * scale changes both end in configure(), which fits buffers and view to the new pixel size. Once
 * ended_ is set, ticking, presenting and configuring do nothing.
 */
#include "app/wayland/WaylandScreen.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/present/FrameStats.h"
#include "app/view/FrameBudget.h"
#include "app/view/PixelGeometry.h"
#include "app/wayland/protocols/fractional-scale-v1-client-protocol.h"
#include "app/wayland/protocols/viewporter-client-protocol.h"
#include "app/wayland/protocols/wlr-layer-shell-unstable-v1-client-protocol.h"
#include "app/wayland/protocols/xdg-decoration-unstable-v1-client-protocol.h"
#include "app/wayland/protocols/xdg-foreign-unstable-v2-client-protocol.h"
#include "app/wayland/protocols/xdg-shell-client-protocol.h"

namespace app {

namespace {

// A frame whose buffer never got committed (dropped on the way) still has its callback sent.
constexpr std::chrono::milliseconds kUncommittedPatience{250};

WaylandScreen* self(void* data) { return static_cast<WaylandScreen*>(data); }

}  // namespace

WaylandScreen::WaylandScreen(WaylandConnection& connection, const ViewFactory& makeView, WaylandRole role,
                             std::shared_ptr<Waker> waker)
    : connection_(connection), makeView_(makeView), role_(role), waker_(std::move(waker)) {
  surface_ = wl_compositor_create_surface(connection.compositor());
  startScale();
  listenForOutputs();
  if (role.kind == WaylandRole::Kind::Overlay || role.kind == WaylandRole::Kind::Background)
    makeLayerSurface();
  else
    makeToplevel();
  // The role's state goes with a commit without a buffer; the compositor answers with configure.
  wl_surface_commit(surface_);
}

void WaylandScreen::startScale() {
  // A first guess until the compositor says more. With no output given the largest scale counts:
  // outputs at 1 and 2 give 2, so the picture is at worst scaled down, not up.
  scale_ = role_.output ? role_.output->scale : 1.0;
  if (role_.output == nullptr)
    for (const WaylandOutput* output : connection_.outputs()) scale_ = std::max<double>(scale_, output->scale);
  if (connection_.viewporter()) viewport_ = wp_viewporter_get_viewport(connection_.viewporter(), surface_);
  // Needs the viewport as well, because a buffer scale can only be a whole number.
  if (connection_.fractionalScale() && viewport_) {
    fractional_ = wp_fractional_scale_manager_v1_get_fractional_scale(connection_.fractionalScale(), surface_);
    static const wp_fractional_scale_v1_listener listener{
        .preferred_scale = [](void* d, wp_fractional_scale_v1*, std::uint32_t scale) {
          // The protocol counts in 120ths: 180 means 1.5.
          if (scale > 0) self(d)->setScale(scale / 120.0);
        }};
    wp_fractional_scale_v1_add_listener(fractional_, &listener, this);
  }
}

void WaylandScreen::listenForOutputs() {
  static const wl_surface_listener outputsListener{.enter =
                                                       [](void* d, wl_surface*, wl_output* output) {
                                                         // A surface can lie on several outputs at once, so
                                                         // all it has entered are kept and the scale is
                                                         // worked out again at each change.
                                                         self(d)->enteredOutputs_.push_back(output);
                                                         self(d)->followOutputs();
                                                       },
                                                   .leave =
                                                       [](void* d, wl_surface*, wl_output* output) {
                                                         std::erase(self(d)->enteredOutputs_, output);
                                                         self(d)->followOutputs();
                                                       }};
  wl_surface_add_listener(surface_, &outputsListener, this);
}

void WaylandScreen::makeLayerSurface() {
  const bool overlay = role_.kind == WaylandRole::Kind::Overlay;
  // A null output leaves the choice to the compositor.
  layerSurface_ = zwlr_layer_shell_v1_get_layer_surface(
      connection_.layerShell(), surface_, role_.output ? role_.output->output : nullptr,
      overlay ? ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY : ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "glyphfall");
  zwlr_layer_surface_v1_set_anchor(layerSurface_,
                                   ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  // Zero leaves both sizes to the compositor. The protocol allows this only with opposite edges
  // anchored, as above; the surface is then stretched between them.
  zwlr_layer_surface_v1_set_size(layerSurface_, 0, 0);
  // With -1 the surface is not moved aside for panels that reserve space, so it covers the whole
  // output.
  zwlr_layer_surface_v1_set_exclusive_zone(layerSurface_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layerSurface_,
                                                   overlay ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                                                           : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  static const zwlr_layer_surface_v1_listener listener{
      .configure =
          [](void* d, zwlr_layer_surface_v1* surface, std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
            // Acknowledged first, so that the commits after configure() count as the answer to
            // this serial.
            zwlr_layer_surface_v1_ack_configure(surface, serial);
            self(d)->configure(static_cast<int>(width), static_cast<int>(height));
          },
      .closed = [](void* d, zwlr_layer_surface_v1*) { self(d)->ended_ = true; }};
  zwlr_layer_surface_v1_add_listener(layerSurface_, &listener, this);
}

void WaylandScreen::makeToplevel() {
  xdgSurface_ = xdg_wm_base_get_xdg_surface(connection_.wmBase(), surface_);
  static const xdg_surface_listener surfaceListener{
      .configure = [](void* d, xdg_surface* surface, std::uint32_t serial) {
        // This event closes a configure sequence. The toplevel's event before it only noted size
        // and states as pending; they are applied here together.
        xdg_surface_ack_configure(surface, serial);
        WaylandScreen& s = *self(d);
        s.fullscreen_ = s.pendingFullscreen_;
        s.configure(s.pendingWidth_, s.pendingHeight_);
      }};
  xdg_surface_add_listener(xdgSurface_, &surfaceListener, this);
  toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
  static const xdg_toplevel_listener toplevelListener{
      .configure =
          [](void* d, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array* states) {
            WaylandScreen& s = *self(d);
            s.pendingWidth_ = width;
            s.pendingHeight_ = height;
            // The array lists only the states in force, so full screen is off unless found below.
            s.pendingFullscreen_ = false;
            const auto* state = static_cast<const std::uint32_t*>(states->data);
            // The array's size is in bytes: 8 bytes hold two states.
            for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
              if (state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN) s.pendingFullscreen_ = true;
          },
      .close = [](void* d, xdg_toplevel*) { self(d)->closeRequested_ = true; },
      .configure_bounds = [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
      .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {}};
  xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
  xdg_toplevel_set_title(toplevel_, "Glyphfall");
  xdg_toplevel_set_app_id(toplevel_, "org.glyphfall.Glyphfall");
  // Asked before the constructor's commit, so the compositor knows of it when it works out the
  // first size.
  if (role_.kind == WaylandRole::Kind::Fullscreen)
    xdg_toplevel_set_fullscreen(toplevel_, role_.output ? role_.output->output : nullptr);
  if (connection_.decorations() && role_.kind == WaylandRole::Kind::Window) {
    decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(connection_.decorations(), toplevel_);
    zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  if (connection_.exporter() && role_.kind == WaylandRole::Kind::Window) {
    // The handle does not come back from this call but later, as an event.
    exported_ = zxdg_exporter_v2_export_toplevel(connection_.exporter(), surface_);
    static const zxdg_exported_v2_listener exportedListener{
        .handle = [](void* d, zxdg_exported_v2*, const char* handle) { self(d)->exportedHandle_ = handle; }};
    zxdg_exported_v2_add_listener(exported_, &exportedListener, this);
  }
}

WaylandScreen::~WaylandScreen() {
  // The driver goes first, as it draws into the presenter's memory and was given the surface. The
  // protocol sets the rest of the order: decoration before toplevel, toplevel before xdg_surface,
  // and role objects before the wl_surface.
  driver_.reset();
  presenter_.reset();
  if (frame_) wl_callback_destroy(frame_);
  if (exported_) zxdg_exported_v2_destroy(exported_);
  if (decoration_) zxdg_toplevel_decoration_v1_destroy(decoration_);
  if (toplevel_) xdg_toplevel_destroy(toplevel_);
  if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
  if (layerSurface_) zwlr_layer_surface_v1_destroy(layerSurface_);
  if (fractional_) wp_fractional_scale_v1_destroy(fractional_);
  if (viewport_) wp_viewport_destroy(viewport_);
  wl_surface_destroy(surface_);
}

void WaylandScreen::configure(int width, int height) {
  if (ended_) return;
  // Zero means that the client may choose. Screens that fill a known output take its mode divided
  // by its scale, so 3840 pixels at scale 2 give 1920 units; others take the role's size, at least
  // 1 x 1.
  if (width <= 0 || height <= 0) {
    const WaylandOutput* output = role_.output;
    if (role_.kind != WaylandRole::Kind::Window && output && output->width > 0) {
      width = static_cast<int>(std::lround(output->width / static_cast<double>(output->scale)));
      height = static_cast<int>(std::lround(output->height / static_cast<double>(output->scale)));
    } else {
      width = std::max(1, role_.width);
      height = std::max(1, role_.height);
    }
  }
  // Surface units become device pixels, rounded to the nearest: 1001 units at 1.25 are 1251.25, so
  // 1251 pixels.
  const int pixelWidth = std::max(1, static_cast<int>(std::lround(width * scale_)));
  const int pixelHeight = std::max(1, static_cast<int>(std::lround(height * scale_)));
  // Compositors repeat configures, for instance on a change of focus, and those end here. The
  // pixel size is compared too, because a new scale changes it while the units stay the same.
  if (width == width_ && height == height_ && driver_ && presenter_->width() == pixelWidth &&
      presenter_->height() == pixelHeight)
    return;
  width_ = width;
  height_ = height;
  if (const std::string tooLarge = frameTooLarge(pixelWidth, pixelHeight); !tooLarge.empty()) {
    // Said once for each run of too large sizes; a size that fits arms the message again.
    if (!tooLarge_) std::fprintf(stderr, "glyphfall: surface: %s; drawing nothing\n", tooLarge.c_str());
    tooLarge_ = true;
    // A driver and presenter that already exist keep their old size, and tick() draws nothing
    // while the flag is set.
    return;
  }
  tooLarge_ = false;
  // The buffer is in device pixels; the viewport (or an integer buffer scale) makes it the
  // surface's size.
  if (viewport_) {
    // Pending surface state, which takes effect with the next commit. A buffer 1251 pixels wide is
    // then shown as 1001 units.
    wp_viewport_set_destination(viewport_, width, height);
  } else {
    // Without a viewport only whole scales can be said; a fractional one is not offered then.
    wl_surface_set_buffer_scale(surface_, std::max(1, static_cast<std::int32_t>(std::lround(scale_))));
  }
  if (!presenter_) presenter_ = std::make_unique<WaylandPresenter>(connection_.shm(), surface_, waker_);
  if (!driver_) {
    auto view = makeView_(
        host::Rect{0.0, 0.0, pointsForPixels(pixelWidth, scale_), pointsForPixels(pixelHeight, scale_)}, role_.preview);
    if (!view) {
      std::fprintf(stderr, "glyphfall: the view could not be made\n");
      // Without a view there is nothing to show; the run loop removes the screen in its next
      // round.
      ended_ = true;
      return;
    }
    driver_ = std::make_unique<ViewDriver>(std::move(view), scale_);
    driver_->setPixelSize(pixelWidth, pixelHeight);
    driver_->attach(presenter_->sink(), presenter_->drawableMemory(),
                    {.system = gpu::NativeWindow::System::Wayland,
                     .display = connection_.display(),
                     .window = 0,
                     .surface = surface_});
    // Lending known before the buffers exist, so they are made once.
    followLayer();
    presenter_->resize(pixelWidth, pixelHeight);
    driver_->start(Clock::now());
    return;
  }
  // Later configures keep the view and its driver and only change the size of the buffers and the
  // drawing.
  presenter_->resize(pixelWidth, pixelHeight);
  driver_->setPixelSize(pixelWidth, pixelHeight);
}

void WaylandScreen::setScale(double scale) {
  // Written as a negation so that NaN is turned away along with zero and negative values.
  if (!(scale > 0.0) || scale == scale_) return;
  scale_ = scale;
  if (!driver_) return;  // the view is made at this scale
  driver_->setScale(scale);
  // The same units at the new scale: 800 wide going from 1 to 1.5 needs 1200 pixels, so the pixel
  // comparison in configure() lets it through.
  configure(width_, height_);
}

void WaylandScreen::followOutputs() {
  if (fractional_) return;  // the compositor says the scale itself
  // Zero stands for no known output. A surface that has left all of them keeps its last scale.
  double scale = 0.0;
  for (wl_output* output : enteredOutputs_)
    if (const WaylandOutput* known = connection_.output(output)) scale = std::max<double>(scale, known->scale);
  if (scale > 0.0) setScale(scale);
}

void WaylandScreen::followLayer() {
  // Buffers are lent only when there is a layer and it does not present to the window itself.
  // Asked again at each tick, since the answer may change; setLending() returns at once when it
  // has not.
  presenter_->setLending(driver_->layer() != nullptr && !driver_->presentsToWindow());
}

void WaylandScreen::frameDone() {
  // A callback fires only once, so its proxy is done with here; the next tick asks for a new one.
  if (frame_) wl_callback_destroy(frame_);
  frame_ = nullptr;
  mayDraw_ = true;
}

void WaylandScreen::tick(Clock::time_point now) {
  // While mayDraw_ is false a callback is outstanding. Returning here keeps frame_ from being
  // overwritten and holds drawing to the compositor's pace.
  if (ended_ || !driver_ || tooLarge_ || !mayDraw_ || !driver_->due(now)) return;
  followLayer();
  // Asked before the frame is drawn, so that it goes with the commit that shows the frame,
  // ours or the device's own.
  frame_ = wl_surface_frame(surface_);
  static const wl_callback_listener listener{
      .done = [](void* d, wl_callback*, std::uint32_t) { self(d)->frameDone(); }};
  wl_callback_add_listener(frame_, &listener, this);
  mayDraw_ = false;
  // The request lies in the surface's pending state and reaches the compositor's frame cycle only
  // with a commit. present() watches this flag to see that one happens.
  callbackCommitted_ = false;
  tickedAt_ = now;
  driver_->tick(now);
}

// The outstanding callback can be committed in three ways: with a frame of ours, with an empty
// commit after the patience runs out, or by the device's own presentation.
void WaylandScreen::present(Clock::time_point now) {
  if (ended_ || !driver_) return;
  if (presenter_->attachReady()) {
    // One commit carries the buffer, its damage and the frame request together.
    wl_surface_commit(surface_);
    callbackCommitted_ = true;
  } else if (!callbackCommitted_ && now - tickedAt_ >= kUncommittedPatience) {
    // Drawn but never put here (dropped, or shown by the device without our knowing): the
    // callback still has to reach the compositor, or the view would wait for it for ever.
    wl_surface_commit(surface_);
    callbackCommitted_ = true;
  }
  // The device commits the same surface when it presents by itself, and that commit took the
  // callback along. Such frames are only counted here.
  if (const std::uint64_t shown = driver_->takeFramesShownInWindow(); shown > 0) {
    framePresented(shown);
    callbackCommitted_ = true;
  }
}

// Tells the loop when to wake for this screen. Free to draw, it is the driver's next tick; drawn
// but not committed, the end of the patience, so a tick at 1000 ms gives 1250 ms. With the
// callback committed there is no deadline, because its event wakes the loop through the
// connection.
WaylandScreen::Clock::time_point WaylandScreen::due() const {
  if (ended_ || !driver_ || tooLarge_) return Clock::time_point::max();
  if (mayDraw_) return driver_->nextTick();
  if (!callbackCommitted_) return tickedAt_ + kUncommittedPatience;
  return Clock::time_point::max();
}

void WaylandScreen::toggleFullscreen() {
  // Layer surfaces have no toplevel, so for them this does nothing.
  if (!toplevel_) return;
  // Only a request: fullscreen_ changes when the compositor's configure arrives, so a second call
  // before that asks for the same thing again.
  if (fullscreen_)
    xdg_toplevel_unset_fullscreen(toplevel_);
  else
    xdg_toplevel_set_fullscreen(toplevel_, nullptr);
}

}  // namespace app
