/*
 * Opens at most one connection, Wayland or X, on construction, then asks Vulkan through it whether
 * a device's queue family can present there.
 */
#include "gpu/vulkan/DisplayProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xlib.h>
#include <wayland-client.h>

#include <cstdlib>

#include "gpu/WindowSystemChoice.h"

namespace gpu::vulkan {

DisplayProbe::DisplayProbe(bool wanted) : system(windowSystemChoice()) {
  if (!wanted) return;
  if (system == NativeWindow::System::Wayland) {
    compositor = wl_display_connect(nullptr);
  } else if (const char* name = std::getenv("DISPLAY"); name && *name) {
    display = XOpenDisplay(nullptr);
  }
}

DisplayProbe::~DisplayProbe() {
  if (display) XCloseDisplay(display);
  if (compositor) wl_display_disconnect(compositor);
}

bool DisplayProbe::canPresent(VkInstance instance, VkPhysicalDevice physical, std::uint32_t family) const {
  if (compositor) {
    // Looked up at run time: null when the instance was created without the Wayland surface
    // extension, and the device then counts as unable to present.
    auto supported = reinterpret_cast<PFN_vkGetPhysicalDeviceWaylandPresentationSupportKHR>(
        vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceWaylandPresentationSupportKHR"));
    return supported && supported(physical, family, compositor) == VK_TRUE;
  }
  // Also reached when connecting failed, so an unreachable display rules out no device.
  if (!display) return true;
  auto supported = reinterpret_cast<PFN_vkGetPhysicalDeviceXlibPresentationSupportKHR>(
      vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceXlibPresentationSupportKHR"));
  if (!supported) return false;
  // Xlib support is asked per visual and the probe has no window, so the default screen's visual
  // stands in.
  const VisualID visual = XVisualIDFromVisual(DefaultVisual(display, DefaultScreen(display)));
  return supported(physical, family, display, visual) == VK_TRUE;
}

}  // namespace gpu::vulkan
