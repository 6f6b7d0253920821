#pragma once
// The devices the GPU interface tests run on, by name. A device that cannot be made on this
// machine (its factory yields nothing) has its tests skipped.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gpu/Device.h"
#include "gpu/soft/api/SoftDevice.h"
#include "gpu/vulkan/VulkanDevice.h"

// The Vulkan device as the tests use it: the CPU implementation allowed (this machine has no
// GPU) and the validation layers on.
inline std::shared_ptr<gpu::vulkan::VulkanDevice> makeValidatedVulkanDevice() {
  std::string why;
  auto device = gpu::vulkan::VulkanDevice::create({.allowCpu = true, .validation = true}, why);
  EXPECT_TRUE(device) << "no Vulkan device: " << why;
  return device;
}

// Fails the test for each message the validation layers reported, and forgets them.
inline void expectNoValidationMessages(gpu::vulkan::VulkanDevice& device) {
  device.waitUntilIdle();
  for (const std::string& m : device.validationMessages()) ADD_FAILURE() << "Vulkan validation: " << m;
  device.clearValidationMessages();
}

// The device behind a handle whose last release checks the validation messages first.
inline std::shared_ptr<gpu::vulkan::VulkanDevice> makeCheckedVulkanDevice() {
  std::string why;
  auto device = gpu::vulkan::VulkanDevice::create({.allowCpu = true, .validation = true}, why);
  if (!device) return nullptr;
  gpu::vulkan::VulkanDevice* raw = device.get();
  return std::shared_ptr<gpu::vulkan::VulkanDevice>(raw, [device](gpu::vulkan::VulkanDevice*) mutable {
    expectNoValidationMessages(*device);
    device.reset();
  });
}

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
      // This machine's CPU implementation counts (there is no GPU here), with the validation
      // layers on: what they report fails the test when the device goes.
      {"vulkan", []() -> std::shared_ptr<gpu::Device> { return makeCheckedVulkanDevice(); }},
  };
}
