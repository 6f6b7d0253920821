#pragma once
// The devices the GPU interface tests run on, by name. A device that cannot be made on this
// machine (its factory yields nothing) has its tests skipped.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "render/gpu/Device.h"
#include "render/gpu/soft/api/SoftDevice.h"

struct TestDevice {
  std::string name;
  std::function<std::shared_ptr<gpu::Device>()> make;
};

// Test names and failure messages show the device by its name.
inline void PrintTo(const TestDevice& device, std::ostream* out) { *out << device.name; }

inline std::vector<TestDevice> testDevices() {
  return {
      // Three worker threads: every test splits its work, unevenly, among them.
      {"soft", [] { return std::make_shared<gpu::soft::SoftDevice>(3); }},
  };
}
