#pragma once
// Which device the system uses. `auto` takes the first Vulkan device that is a real GPU
// (discrete, integrated or virtual), else the software device (a layer whose device cannot
// present to its window shows the frames through the host's presenter instead). A CPU
// implementation of Vulkan is never taken by `auto` (the software device is faster on the CPU)
// but can be forced with `vulkan`. Under Wayland (windowSystemChoice(), see
// gpu/WindowSystemChoice.h) `auto` takes only a device that can present to the
// compositor. On a machine with no GPU device node `auto` loads no Vulkan driver at all. A forced
// device that cannot be had falls back to the software device, with one line on standard error
// naming why.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/Device.h"

namespace gpu {

enum class DeviceKind { Auto, Soft, Vulkan };

// "auto", "soft" or "vulkan"; none for anything else.
std::optional<DeviceKind> parseDeviceKind(std::string_view text);

// The device of that kind, as the comment above says; none only when even the software device
// cannot be had.
std::shared_ptr<Device> createDevice(DeviceKind kind);

// The software device in place of `lost`, which stopped working while in use, with one line on
// standard error saying so; none only when the software device cannot be had either.
std::shared_ptr<Device> createReplacementForLostDevice(const Device& lost);

// What --list-devices prints: each device found, whether it can be used and why not, and which
// one `auto` takes. Lines end in a newline.
std::string describeDevices();

}  // namespace gpu
