// The one place that picks the device: the software device, with its worker threads capped by
// GLYPHFALL_GPU_THREADS when that holds a positive number, else the fewest that hold 60 frames a
// second.
#include <cstdlib>
#include <new>

#include "render/gpu/Device.h"
#include "render/gpu/soft/api/SoftDevice.h"

namespace gpu {

std::shared_ptr<Device> createSystemDefaultDevice() {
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

}  // namespace gpu
