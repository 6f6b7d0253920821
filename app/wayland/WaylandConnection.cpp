/*
 * Connects to the Wayland compositor, binds the globals the program uses and turns seat and output
 * events into plain callbacks. open() hands out a connection only after two round trips have run
 * the registry and output handlers; later callbacks run whenever the display's events are
 * dispatched. libwayland holds raw pointers to the connection and to each WaylandOutput as
 * listener data, so both stay at one heap address while their proxies live. Pointer and keyboard
 * focus, kept from enter and leave events, supply the surface that motion, button and key events
 * lack.
 */
#include "app/wayland/WaylandConnection.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>

#include "app/wayland/protocols/ext-idle-notify-v1-client-protocol.h"
#include "app/wayland/protocols/fractional-scale-v1-client-protocol.h"
#include "app/wayland/protocols/idle-client-protocol.h"
#include "app/wayland/protocols/viewporter-client-protocol.h"
#include "app/wayland/protocols/wlr-layer-shell-unstable-v1-client-protocol.h"
#include "app/wayland/protocols/xdg-decoration-unstable-v1-client-protocol.h"
#include "app/wayland/protocols/xdg-foreign-unstable-v2-client-protocol.h"
#include "app/wayland/protocols/xdg-shell-client-protocol.h"

namespace app {

namespace {

// Binds at the lower of the two versions, since asking for more than the compositor offers is a
// protocol error: offered 6 and wanted 4 gives 4, offered 3 gives 3. T must be the type that
// belongs to the interface, as the cast does not check it.
template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface, std::uint32_t offered,
        std::uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

const xdg_wm_base_listener kWmBaseListener{
    .ping = [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};

WaylandConnection* self(void* data) { return static_cast<WaylandConnection*>(data); }

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  // Owned from here on, so each early return below runs the destructor, which skips what was not
  // bound and disconnects.
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection);
  connection->display_ = display;
  connection->xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  connection->registry_ = wl_display_get_registry(display);
  // Static because libwayland keeps a pointer to the table rather than a copy; the other listeners
  // are static for the same reason.
  static const wl_registry_listener listener{.global = &WaylandConnection::global,
                                             .global_remove = &WaylandConnection::globalRemove};
  wl_registry_add_listener(connection->registry_, &listener, connection.get());
  // The globals first, then what binding them sent back (the outputs' descriptions).
  if (!connection->roundtrip() || !connection->roundtrip()) return nullptr;
  // Without these three no window can be made or filled; the other globals may be absent.
  if (connection->compositor_ == nullptr || connection->shm_ == nullptr || connection->wmBase_ == nullptr)
    return nullptr;
  return connection;
}

WaylandConnection::~WaylandConnection() {
  if (keyboard_) wl_keyboard_release(keyboard_);
  if (pointer_) wl_pointer_release(pointer_);
  if (seat_) wl_seat_release(seat_);
  for (auto& output : outputs_) wl_output_release(output->output);
  if (exporter_) zxdg_exporter_v2_destroy(exporter_);
  if (idleNotifier_) ext_idle_notifier_v1_destroy(idleNotifier_);
  if (kdeIdle_) org_kde_kwin_idle_destroy(kdeIdle_);
  if (viewporter_) wp_viewporter_destroy(viewporter_);
  if (fractionalScale_) wp_fractional_scale_manager_v1_destroy(fractionalScale_);
  if (layerShell_) zwlr_layer_shell_v1_destroy(layerShell_);
  if (decorations_) zxdg_decoration_manager_v1_destroy(decorations_);
  // Destroying this while xdg surfaces made from it still exist is a protocol error, so windows
  // must go before the connection.
  if (wmBase_) xdg_wm_base_destroy(wmBase_);
  if (shm_) wl_shm_destroy(shm_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (registry_) wl_registry_destroy(registry_);
  if (xkbState_) xkb_state_unref(xkbState_);
  if (xkbKeymap_) xkb_keymap_unref(xkbKeymap_);
  if (xkbContext_) xkb_context_unref(xkbContext_);
  if (display_) {
    // Disconnecting does not send queued requests; the flush gives the releases above a chance to
    // reach the compositor.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
}

// Blocks until the compositor has worked through the requests made so far, running event handlers
// inside the call; false once the connection has failed.
bool WaylandConnection::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

// An output is left out until its first done event, as its size and scale may still be missing.
// The pointers stay valid until globalRemove() erases that output, even as the vector grows.
std::vector<const WaylandOutput*> WaylandConnection::outputs() const {
  std::vector<const WaylandOutput*> done;
  for (const auto& output : outputs_)
    if (output->done) done.push_back(output.get());
  return done;
}

const WaylandOutput* WaylandConnection::output(wl_output* output) const {
  for (const auto& o : outputs_)
    if (o->output == output) return o.get();
  return nullptr;
}

// Outputs completed during open() come before a callback can be set, so the caller reads those
// from outputs() and hears only of later ones here.
void WaylandConnection::onOutputs(std::function<void(const WaylandOutput&)> added,
                                  std::function<void(const WaylandOutput&)> removed) {
  outputAdded_ = std::move(added);
  outputRemoved_ = std::move(removed);
}

void WaylandConnection::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                               std::uint32_t version) {
  WaylandConnection& c = *self(data);
  const std::string_view which(interface);
  if (which == wl_compositor_interface.name) {
    c.compositor_ = bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4);
  } else if (which == wl_shm_interface.name) {
    c.shm_ = bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
  } else if (which == wl_seat_interface.name && c.seat_ == nullptr) {
    c.bindSeat(name, version);
  } else if (which == wl_output_interface.name && version >= 2) {
    // Version 2 brought the done event, without which an output would never be listed.
    auto output = std::make_unique<WaylandOutput>();
    output->global = name;
    output->output = bind<wl_output>(registry, name, wl_output_interface, version, 4);
    static const wl_output_listener listener{
        .geometry = [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       const char*, const char*, std::int32_t) {},
        .mode =
            [](void* d, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
              if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
              auto* o = static_cast<WaylandOutput*>(d);
              o->width = width;
              o->height = height;
            },
        .done =
            [](void* d, wl_output*) {
              auto* o = static_cast<WaylandOutput*>(d);
              // done also follows later changes, such as a new scale. The fields are updated then
              // too, but onDone runs just the first time, so an output is announced once.
              const bool first = !o->done;
              o->done = true;
              if (first && o->onDone) o->onDone(*o);
            },
        .scale = [](void* d, wl_output*,
                    std::int32_t factor) { static_cast<WaylandOutput*>(d)->scale = std::max(1, factor); },
        .name = [](void* d, wl_output*, const char* n) { static_cast<WaylandOutput*>(d)->name = n; },
        .description = [](void*, wl_output*, const char*) {}};
    wl_output_add_listener(output->output, &listener, output.get());
    WaylandOutput* raw = output.get();
    raw->onDone = [&c](WaylandOutput& o) { c.outputDone(o); };
    c.outputs_.push_back(std::move(output));
  } else if (which == xdg_wm_base_interface.name) {
    c.wmBase_ = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, 2);
    xdg_wm_base_add_listener(c.wmBase_, &kWmBaseListener, &c);
  } else if (which == zxdg_decoration_manager_v1_interface.name) {
    c.decorations_ = bind<zxdg_decoration_manager_v1>(registry, name, zxdg_decoration_manager_v1_interface, version, 1);
  } else if (which == zwlr_layer_shell_v1_interface.name) {
    c.layerShell_ = bind<zwlr_layer_shell_v1>(registry, name, zwlr_layer_shell_v1_interface, version, 4);
  } else if (which == wp_fractional_scale_manager_v1_interface.name) {
    c.fractionalScale_ =
        bind<wp_fractional_scale_manager_v1>(registry, name, wp_fractional_scale_manager_v1_interface, version, 1);
  } else if (which == wp_viewporter_interface.name) {
    c.viewporter_ = bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1);
  } else if (which == zxdg_exporter_v2_interface.name) {
    c.exporter_ = bind<zxdg_exporter_v2>(registry, name, zxdg_exporter_v2_interface, version, 1);
  } else if (which == ext_idle_notifier_v1_interface.name) {
    c.idleNotifier_ = bind<ext_idle_notifier_v1>(registry, name, ext_idle_notifier_v1_interface, version, 1);
  } else if (which == org_kde_kwin_idle_interface.name) {
    c.kdeIdle_ = bind<org_kde_kwin_idle>(registry, name, org_kde_kwin_idle_interface, version, 1);
  }
}

void WaylandConnection::globalRemove(void* data, wl_registry*, std::uint32_t name) {
  WaylandConnection& c = *self(data);
  const auto it = std::find_if(c.outputs_.begin(), c.outputs_.end(), [&](const auto& o) { return o->global == name; });
  if (it == c.outputs_.end()) return;
  // Reported only if its description was complete, and before the release, so the callback can
  // still read the output; the reference dies with the erase below.
  if ((*it)->done && c.outputRemoved_) c.outputRemoved_(**it);
  wl_output_release((*it)->output);
  c.outputs_.erase(it);
}

void WaylandConnection::outputDone(WaylandOutput& output) {
  if (outputAdded_) outputAdded_(output);
}

// Binds through registry_, which open() sets before events are dispatched. Capabilities come as an
// event, so seatCapabilities() makes the keyboard and pointer later.
void WaylandConnection::bindSeat(std::uint32_t name, std::uint32_t version) {
  seat_ = bind<wl_seat>(registry_, name, wl_seat_interface, version, 5);
  static const wl_seat_listener listener{
      .capabilities = [](void* d, wl_seat*, std::uint32_t caps) { self(d)->seatCapabilities(caps); },
      .name = [](void*, wl_seat*, const char*) {}};
  wl_seat_add_listener(seat_, &listener, this);
}

// Called again when devices come or go, with the full set each time, so it acts only on
// differences from what is held: pointer alone (1) followed by pointer and keyboard (3) makes a
// keyboard and leaves the pointer as it is.
void WaylandConnection::seatCapabilities(std::uint32_t capabilities) {
  const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (keyboard && keyboard_ == nullptr) {
    keyboard_ = wl_seat_get_keyboard(seat_);
    static const wl_keyboard_listener listener{
        .keymap =
            [](void* d, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
              if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) self(d)->keymap(fd, size);
              // The descriptor belongs to this client whatever the format, and would leak with
              // each keymap event if not closed.
              close(fd);
            },
        .enter = [](void* d, wl_keyboard*, std::uint32_t, wl_surface* surface,
                    wl_array*) { self(d)->keyboardFocus_ = surface; },
        .leave = [](void* d, wl_keyboard*, std::uint32_t, wl_surface*) { self(d)->keyboardFocus_ = nullptr; },
        .key = [](void* d, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                  std::uint32_t state) { self(d)->key(key, state); },
        .modifiers = [](void* d, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                        std::uint32_t locked,
                        std::uint32_t group) { self(d)->modifiers(depressed, latched, locked, group); },
        .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {}};
    wl_keyboard_add_listener(keyboard_, &listener, this);
  } else if (!keyboard && keyboard_ != nullptr) {
    wl_keyboard_release(keyboard_);
    keyboard_ = nullptr;
    // A released keyboard gets no leave event, so the focus is cleared by hand; otherwise it could
    // point to a surface that is gone.
    keyboardFocus_ = nullptr;
  }
  if (pointer && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(seat_);
    static const wl_pointer_listener listener{
        .enter =
            [](void* d, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
              WaylandConnection& c = *self(d);
              c.pointerFocus_ = surface;
              // The enter event carries a position and no motion need follow, so it is reported as
              // a move.
              if (c.input_.pointerMoved) c.input_.pointerMoved(surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
            },
        .leave = [](void* d, wl_pointer*, std::uint32_t, wl_surface*) { self(d)->pointerFocus_ = nullptr; },
        .motion =
            [](void* d, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
              WaylandConnection& c = *self(d);
              // After leave there is no surface to report against, and the motion is dropped.
              if (c.pointerFocus_ && c.input_.pointerMoved)
                c.input_.pointerMoved(c.pointerFocus_, wl_fixed_to_double(x), wl_fixed_to_double(y));
            },
        .button =
            [](void* d, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t state) {
              WaylandConnection& c = *self(d);
              if (state == WL_POINTER_BUTTON_STATE_PRESSED && c.pointerFocus_ && c.input_.buttonPressed)
                c.input_.buttonPressed(c.pointerFocus_);
            },
        .axis = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
        .frame = [](void*, wl_pointer*) {},
        .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
        .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
        .axis_discrete = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
        .axis_value120 = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {}};
    wl_pointer_add_listener(pointer_, &listener, this);
  } else if (!pointer && pointer_ != nullptr) {
    wl_pointer_release(pointer_);
    pointer_ = nullptr;
    pointerFocus_ = nullptr;
  }
}

// Replaces the keymap and its state together, and only once both exist: on a failure the earlier
// pair stays in use. The caller still owns fd.
void WaylandConnection::keymap(int fd, std::uint32_t size) {
  if (xkbContext_ == nullptr) return;
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap = xkb_keymap_new_from_string(xkbContext_, static_cast<const char*>(text),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (keymap == nullptr) return;
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    return;
  }
  if (xkbState_) xkb_state_unref(xkbState_);
  if (xkbKeymap_) xkb_keymap_unref(xkbKeymap_);
  xkbKeymap_ = keymap;
  xkbState_ = state;
}

// Reports presses only, once each, since repeat_info is ignored and no repeats are made here. Esc
// arrives as evdev code 1 and is looked up as 9.
void WaylandConnection::key(std::uint32_t key, std::uint32_t state) {
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !input_.keyPressed) return;
  // Evdev codes are xkb's less 8. Without a keymap every key still counts as a key.
  const xkb_keysym_t sym = xkbState_ ? xkb_state_key_get_one_sym(xkbState_, key + 8) : XKB_KEY_NoSymbol;
  // The surface is null when no enter event has given focus; the key is reported all the same.
  input_.keyPressed(keyboardFocus_, sym);
}

void WaylandConnection::modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                                  std::uint32_t group) {
  // The compositor works out the modifiers, so key() does not feed presses into the state. It
  // sends one effective layout, passed as the locked one with the other two zero.
  if (xkbState_) xkb_state_update_mask(xkbState_, depressed, latched, locked, 0, 0, group);
}

}  // namespace app
