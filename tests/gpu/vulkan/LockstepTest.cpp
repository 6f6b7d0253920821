// The Vulkan device against the software device over hundreds of frames in lockstep, through
// settings at the ends of their ranges, resizes and rebuilt atlases.
#include <gtest/gtest.h>

#include <cstdio>

#include "VulkanFixture.h"
#include "gpu/soft/api/SoftDevice.h"
#include "tests/support/Lockstep.h"

namespace {
using namespace lockstep;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFramesEach = 10;  // the sanitizer builds check lifetimes and races, not the figures
#else
constexpr int kFramesEach = 150;  // lavapipe under the validation layers takes a while a frame
#endif

class VulkanLockstep : public VulkanTest {};

TEST_F(VulkanLockstep, StaysWithinAStepOfTheSoftwareDeviceAtEachTextureThroughEverySetting) {
  auto soft = std::make_shared<gpu::soft::SoftDevice>(4);
  Rig softRig(
      soft, [&] { soft->waitUntilIdle(); }, 11);
  Rig vulkanRig(
      device, [this] { device->waitUntilIdle(); }, 11);
  ASSERT_TRUE(softRig);
  ASSERT_TRUE(vulkanRig);
  std::array<bool, kOutputs> wanted{};
  wanted.fill(true);
  std::array<std::vector<std::uint8_t>, kOutputs> a, b;
  for (const Phase& phase : slidersAtTheirEnds(kFramesEach)) {
    SCOPED_TRACE(phase.name);
    softRig.begin(phase);
    vulkanRig.begin(phase);
    Differences found[kOutputs];
    std::size_t lit = 0, values = 0;
    for (int f = 0; f < phase.frames; ++f) {
      softRig.frame(f == 0, wanted, a);
      vulkanRig.frame(f == 0, wanted, b);
      for (int o = 0; o < kOutputs; ++o) found[o].add(b[o], a[o]);
      for (std::size_t i = 0; i < a[Shown].size(); ++i) lit += i % 4 != 3 && a[Shown][i] > 40;
      values += a[Shown].size();
    }
    for (int o = 0; o < kOutputs; ++o)
      std::printf("%-36s %-10s %s\n", phase.name, kOutputNames[o], found[o].text().c_str());
    EXPECT_GT(lit, values / 400) << "the frames show rain";
    // Every texture on the way within a step, so that a step is seen where it starts; the
    // picture within what those steps carry through the bloom.
    for (int o = 0; o < kOutputs; ++o) {
      EXPECT_LE(found[o].worst(), o == Shown ? carriedBound(phase.settings) : 1)
          << kOutputNames[o] << ": " << found[o].text();
      EXPECT_LE(found[o].worstMean(), 0.25) << kOutputNames[o] << ": " << found[o].text();
    }
  }
}
}  // namespace
