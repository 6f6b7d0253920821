#pragma once
// The Vulkan device as the tests use it: the CPU implementation allowed (this machine has no
// GPU), the validation layers on, and whatever they report turned into a test failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/gpu/vulkan/VulkanDevice.h"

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

class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = makeValidatedVulkanDevice();
    if (!device) GTEST_SKIP() << "no Vulkan device";
  }
  void TearDown() override {
    if (device) expectNoValidationMessages(*device);
  }
  std::shared_ptr<gpu::vulkan::VulkanDevice> device;
};
