#pragma once
// One view on one wl_surface: a window (xdg-shell toplevel), a full-screen toplevel on an
// output, or a layer surface on an output (layer-shell). The configured size in surface units
// times the backing scale is the buffer's size in pixels; the view is made at the first
// configure and ticked only after the compositor's frame callback for its last frame came, and
// not faster than its animation interval: a surface nobody sees gets no callback and draws
// nothing. That holds for both devices, since the callback is asked for before every frame the
// view draws, whoever presents it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/events/Waker.h"
#include "app/present/ViewDriver.h"
#include "app/view/ViewFactory.h"
#include "app/wayland/WaylandConnection.h"
#include "app/wayland/WaylandPresenter.h"

struct wl_callback;
struct xdg_surface;
struct xdg_toplevel;
struct zxdg_toplevel_decoration_v1;
struct zwlr_layer_surface_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;
struct zxdg_exported_v2;

namespace app {

struct WaylandRole {
  enum class Kind {
    Window,      // a toplevel window of its own size
    Fullscreen,  // a toplevel made full screen on `output`
    Overlay,     // a layer surface over everything on `output`, with the keyboard
    Background,  // a layer surface under every window on `output`, without input
  } kind = Kind::Window;
  const WaylandOutput* output = nullptr;  // Not owned: the connection's, outlives the screen
  // Window only: the size in surface units while the compositor leaves it to us, and whether
  // the view is a preview.
  int width = 1280, height = 720;
  bool preview = false;
};

class WaylandScreen {
 public:
  using Clock = std::chrono::steady_clock;

  // Not owned, `connection` and `makeView`: both outlive the screen. Sends the role's requests
  // and the first commit; the view comes with the first configure.
  WaylandScreen(WaylandConnection& connection, const ViewFactory& makeView, WaylandRole role,
                std::shared_ptr<Waker> waker);
  ~WaylandScreen();
  WaylandScreen(const WaylandScreen&) = delete;
  WaylandScreen& operator=(const WaylandScreen&) = delete;

  wl_surface* surface() const { return surface_; }
  const WaylandRole& role() const { return role_; }
  // Null before the first configure.
  host::ScreenSaverView* view() { return driver_ ? &driver_->view() : nullptr; }

  // Runs animateOneFrame when the frame callback came and the tick is due.
  void tick(Clock::time_point now);
  // Puts a ready frame on the surface.
  void present(Clock::time_point now);
  // When the loop must wake for this screen; Clock::time_point::max() while it waits on the
  // compositor.
  Clock::time_point due() const;

  void toggleFullscreen();
  // The compositor asked the window to close.
  bool closeRequested() const { return closeRequested_; }
  // The compositor is done with the surface, or the view could not be made.
  bool ended() const { return ended_; }
  void retire() { ended_ = true; }
  // The toplevel's handle for other clients (xdg-foreign), empty until the compositor gave one.
  const std::string& exportedHandle() const { return exportedHandle_; }

 private:
  // The scale to start from, and the compositor's preferred fractional one when it offers it.
  void startScale();
  // The outputs the surface enters and leaves, for the scale without fractional scaling.
  void listenForOutputs();
  // The overlay or background layer surface on the role's output.
  void makeLayerSurface();
  // The toplevel with its title and app id, full screen or decorated and exported as its role asks.
  void makeToplevel();
  void configure(int width, int height);
  // The buffer's pixels per surface unit from now on.
  void setScale(double scale);
  // Without fractional scaling: the largest scale of the outputs the surface is on.
  void followOutputs();
  void followLayer();
  void frameDone();

  WaylandConnection& connection_;  // Not owned: outlives its screens.
  const ViewFactory& makeView_;    // Not owned: the mode's, outlives its screens.
  WaylandRole role_;
  std::shared_ptr<Waker> waker_;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdgSurface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  zxdg_toplevel_decoration_v1* decoration_ = nullptr;
  zwlr_layer_surface_v1* layerSurface_ = nullptr;
  wp_fractional_scale_v1* fractional_ = nullptr;
  wp_viewport* viewport_ = nullptr;
  zxdg_exported_v2* exported_ = nullptr;
  wl_callback* frame_ = nullptr;
  std::unique_ptr<WaylandPresenter> presenter_;
  std::unique_ptr<ViewDriver> driver_;
  std::string exportedHandle_;
  std::vector<wl_output*> enteredOutputs_;  // Not owned: the connection's outputs
  double scale_ = 1.0;
  // The size the toplevel's next configure proposes, 0 for ours to choose.
  int pendingWidth_ = 0, pendingHeight_ = 0;
  bool pendingFullscreen_ = false;
  bool fullscreen_ = false;
  int width_ = 0, height_ = 0;  // surface units
  // The frame callback asked for came (or none was asked yet): the next frame may be drawn.
  bool mayDraw_ = true;
  // The callback asked for went out with a commit.
  bool callbackCommitted_ = true;
  Clock::time_point tickedAt_{};
  bool closeRequested_ = false;
  bool ended_ = false;
  bool tooLarge_ = false;
};

}  // namespace app
