#pragma once
// Implements: the client's connection to a Wayland compositor: the globals the host binds
// (wl_compositor, wl_shm, wl_seat, wl_output v4 with names and scale, xdg_wm_base answered with
// pong, xdg-decoration, layer-shell, fractional-scale, viewporter, xdg-foreign's exporter, the
// idle notifiers of ext-idle-notify-v1 and org_kde_kwin_idle), the
// outputs as they come and go, and the seat's keyboard (xkbcommon) and pointer.
// Not here: touch, key repeat (no key of ours needs it), tablets.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_seat;
struct wl_keyboard;
struct wl_pointer;
struct wl_output;
struct wl_surface;
struct xdg_wm_base;
struct zxdg_decoration_manager_v1;
struct zwlr_layer_shell_v1;
struct wp_fractional_scale_manager_v1;
struct wp_viewporter;
struct zxdg_exporter_v2;
struct ext_idle_notifier_v1;
struct org_kde_kwin_idle;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace app {

struct WaylandOutput {
  std::uint32_t global = 0;  // the registry's name for it
  wl_output* output = nullptr;
  std::string name;  // the connector ("HEADLESS-1"), from wl_output v4
  int scale = 1;
  int width = 0, height = 0;  // the current mode, in pixels
  bool done = false;          // its first description is complete
  // The connection's, told when the first description is complete.
  std::function<void(WaylandOutput&)> onDone;
};

// Input as the run loop wants it: which of our surfaces, what happened.
struct WaylandInput {
  std::function<void(wl_surface*, std::uint32_t keysym)> keyPressed;
  std::function<void(wl_surface*)> buttonPressed;
  // Surface-local position in surface units, as the pointer enters the surface or moves on it.
  std::function<void(wl_surface*, double x, double y)> pointerMoved;
};

class WaylandConnection {
 public:
  // None when no compositor answers (WAYLAND_DISPLAY unset or nobody there) or it lacks the
  // basics (wl_compositor, wl_shm, xdg_wm_base).
  static std::unique_ptr<WaylandConnection> open();
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  wl_compositor* compositor() const { return compositor_; }
  wl_shm* shm() const { return shm_; }
  xdg_wm_base* wmBase() const { return wmBase_; }
  zxdg_decoration_manager_v1* decorations() const { return decorations_; }
  zwlr_layer_shell_v1* layerShell() const { return layerShell_; }
  wp_fractional_scale_manager_v1* fractionalScale() const { return fractionalScale_; }
  wp_viewporter* viewporter() const { return viewporter_; }
  zxdg_exporter_v2* exporter() const { return exporter_; }
  ext_idle_notifier_v1* idleNotifier() const { return idleNotifier_; }
  org_kde_kwin_idle* kdeIdle() const { return kdeIdle_; }
  wl_seat* seat() const { return seat_; }

  // The outputs fully described so far.
  std::vector<const WaylandOutput*> outputs() const;
  const WaylandOutput* output(wl_output* output) const;
  // Told after an output's description is complete, and when it is gone (before it is freed).
  void onOutputs(std::function<void(const WaylandOutput&)> added, std::function<void(const WaylandOutput&)> removed);
  void setInput(WaylandInput input) { input_ = std::move(input); }

  // Sends and waits until the compositor answered everything sent so far; false on a broken
  // connection.
  bool roundtrip();

 private:
  WaylandConnection() = default;
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);
  void bindSeat(std::uint32_t name, std::uint32_t version);
  void seatCapabilities(std::uint32_t capabilities);
  void keymap(int fd, std::uint32_t size);
  void key(std::uint32_t key, std::uint32_t state);
  void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
  void outputDone(WaylandOutput& output);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  xdg_wm_base* wmBase_ = nullptr;
  zxdg_decoration_manager_v1* decorations_ = nullptr;
  zwlr_layer_shell_v1* layerShell_ = nullptr;
  wp_fractional_scale_manager_v1* fractionalScale_ = nullptr;
  wp_viewporter* viewporter_ = nullptr;
  zxdg_exporter_v2* exporter_ = nullptr;
  ext_idle_notifier_v1* idleNotifier_ = nullptr;
  org_kde_kwin_idle* kdeIdle_ = nullptr;
  xkb_context* xkbContext_ = nullptr;
  xkb_keymap* xkbKeymap_ = nullptr;
  xkb_state* xkbState_ = nullptr;
  wl_surface* keyboardFocus_ = nullptr;  // Not owned: a surface of a screen's, while focused
  wl_surface* pointerFocus_ = nullptr;   // Not owned: likewise
  std::vector<std::unique_ptr<WaylandOutput>> outputs_;
  std::function<void(const WaylandOutput&)> outputAdded_, outputRemoved_;
  WaylandInput input_;
};

}  // namespace app
