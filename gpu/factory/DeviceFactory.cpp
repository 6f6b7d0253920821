// The one place that picks the device (see DeviceChoice.h). GLYPHFALL_DEVICE chooses the kind
// for createSystemDefaultDevice(); GLYPHFALL_GPU_THREADS caps the software device's worker
// threads when it holds a positive number, else it runs the fewest that hold 60 frames a second.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "gpu/Device.h"
#include "gpu/WindowSystemChoice.h"
#include "gpu/factory/DeviceChoice.h"
#include "gpu/soft/api/SoftDevice.h"
#include "gpu/vulkan/Context.h"
#include "gpu/vulkan/VulkanDevice.h"

namespace gpu {
namespace {

std::shared_ptr<Device> softDevice() {
  unsigned threads = 0;
  if (const char* text = std::getenv("GLYPHFALL_GPU_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 0) threads = static_cast<unsigned>(value > 1024 ? 1024 : value);
  }
  try {
    auto device = std::make_shared<soft::SoftDevice>(threads);
    if (threads == 0) device->setAdaptiveWorkers(1.0 / 60.0);
    return device;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A GPU's Vulkan driver reaches it through a device node: DRM's, NVIDIA's own, or WSL's. With
// none of them, `auto` could find only CPU implementations, which it never takes, and loading
// every installed driver to learn that keeps tens of megabytes resident for the rest of the process.
bool gpuNodePresent() {
  std::error_code ec;
  for (const char* path : {"/dev/nvidiactl", "/dev/dxg"})
    if (std::filesystem::exists(path, ec)) return true;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return false;
}

// One line per process: every view of a multi-monitor run asks for its own device.
void noteOnce(const std::string& line) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) std::fprintf(stderr, "glyphfall: %s\n", line.c_str());
}

}  // namespace

std::optional<DeviceKind> parseDeviceKind(std::string_view text) {
  if (text == "auto") return DeviceKind::Auto;
  if (text == "soft") return DeviceKind::Soft;
  if (text == "vulkan") return DeviceKind::Vulkan;
  return std::nullopt;
}

std::shared_ptr<Device> createDevice(DeviceKind kind) {
  if (kind == DeviceKind::Soft) return softDevice();
  const bool forced = kind == DeviceKind::Vulkan;
  if (!forced && !gpuNodePresent()) return softDevice();
  std::string why;
  // On X11 presentation is settled when a layer attaches to its window: a device that cannot
  // present there hands its frames to the host's own presenter. (Opening a second connection to
  // the display here, to ask beforehand, upset the host's embedding in the daemon's preview.)
  // A second Wayland connection upsets nothing, and there `auto` asks the compositor first.
  const bool wayland = windowSystemChoice() == NativeWindow::System::Wayland;
  auto device = vulkan::VulkanDevice::create({.allowCpu = forced, .presentToDisplay = wayland && !forced}, why);
  if (device) return device;
  if (forced) noteOnce("the Vulkan device cannot be had (" + why + "); using the software device");
  return softDevice();
}

std::shared_ptr<Device> createSystemDefaultDevice() {
  DeviceKind kind = DeviceKind::Auto;
  if (const char* text = std::getenv("GLYPHFALL_DEVICE"); text && *text) {
    if (const auto parsed = parseDeviceKind(text))
      kind = *parsed;
    else
      noteOnce(std::string("GLYPHFALL_DEVICE=") + text + " is not soft, vulkan or auto; choosing automatically");
  }
  return createDevice(kind);
}

std::shared_ptr<Device> createReplacementForLostDevice(const Device& lost) {
  // Each view says it for its own device, which each view replaces once: the software device
  // is never lost.
  std::fprintf(stderr, "glyphfall: the GPU device (%s) was lost; using the software device\n", lost.name().c_str());
  return softDevice();
}

std::string describeDevices() {
  std::string out;
  std::string error;
  const auto found = vulkan::listPhysicalDevices(error);
  if (!error.empty()) out += "vulkan: none (" + error + ")\n";
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& d = found[i];
    out += "vulkan " + std::to_string(i) + ": " + d.name + " (" + vulkan::typeName(d.type) + ")";
    if (!d.usable)
      out += ", not usable: " + d.why;
    else if (d.type == VK_PHYSICAL_DEVICE_TYPE_CPU)
      out += ", only when forced (--device vulkan)";
    out += "\n";
  }
  out += "soft: Glyphfall software GPU\n";
  std::string why = "no GPU device node";
  auto chosen = gpuNodePresent() ? vulkan::VulkanDevice::create({}, why) : nullptr;
  out += "auto: " + (chosen ? chosen->name() : std::string("soft (") + (why.empty() ? "no Vulkan device" : why) + ")") +
         "\n";
  return out;
}

}  // namespace gpu
