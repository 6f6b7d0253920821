#pragma once
// A device's own presentation to a native window (a swap chain). The layer takes its drawables'
// textures from it; the device shows a texture when the command buffer that presents it has run,
// with no copy through the CPU.
#include <chrono>
#include <cstdint>
#include <memory>

#include "gpu/Types.h"

namespace gpu {

class Texture;

// A window of the display server the host talks to. Not owned: the host keeps the connection
// open and the window alive while the layer lives (or detaches it first). Filled with
// designated initialisers; the default system is X11.
struct NativeWindow {
  enum class System { X11, Wayland };
  System system = System::X11;
  void* display = nullptr;   // X11: Display*, Wayland: wl_display*
  unsigned long window = 0;  // X11 only
  void* surface = nullptr;   // Wayland only: wl_surface*
};

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  // A texture of the window's size in `format` to draw one frame into, made anew when `size` or the
  // window changed; waits until `deadline` at most. None when none can be had in time or the
  // window is gone. `token` names this acquisition (one image is acquired again and again).
  virtual std::shared_ptr<Texture> acquire(Size size, PixelFormat format,
                                           std::chrono::steady_clock::time_point deadline, std::uint64_t& token) = 0;
  // The drawable of that acquisition was let go, presented or not.
  virtual void release(std::uint64_t token) = 0;
  // False once the window is gone: nothing will be shown through this surface again.
  virtual bool alive() const = 0;
  // Whether the drawable of that acquisition, presented, went to the window: a device may drop a
  // present rather than wait for it. Asked before the drawable is let go.
  virtual bool shown(std::uint64_t) const { return true; }
};

}  // namespace gpu
