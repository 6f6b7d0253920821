#pragma once
// Whether a physical device can present to the display the program will use (see
// WindowSystemChoice.h): the X display in $DISPLAY or the Wayland compositor in $WAYLAND_DISPLAY,
// opened for the check and closed with the probe.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/WindowSurface.h"

typedef struct _XDisplay Display;
struct wl_display;

namespace gpu::vulkan {

struct DisplayProbe {
  NativeWindow::System system = NativeWindow::System::X11;
  Display* display = nullptr;        // owned: closed with the probe
  wl_display* compositor = nullptr;  // owned: disconnected with the probe
  // Opens nothing unless `wanted`.
  explicit DisplayProbe(bool wanted);
  ~DisplayProbe();
  DisplayProbe(const DisplayProbe&) = delete;
  DisplayProbe& operator=(const DisplayProbe&) = delete;
  bool opened() const { return display || compositor; }
  // True without a display to present to.
  bool canPresent(VkInstance instance, VkPhysicalDevice physical, std::uint32_t family) const;
};

}  // namespace gpu::vulkan
