#pragma once
// The Vulkan device's own tests: on the device of the list, whatever the validation layers report
// turned into a test failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gpu/vulkan/VulkanDevice.h"
#include "tests/gpu/DeviceList.h"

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
