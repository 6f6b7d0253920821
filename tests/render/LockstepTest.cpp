// Each fast kernel of the software device against its float reference over thousands of frames
// in lockstep, through settings at the ends of their ranges, resizes and rebuilt atlases.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "gpu/soft/api/SoftDevice.h"
#include "tests/support/Lockstep.h"

namespace {
using gpu::soft::Kernels;
using namespace lockstep;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFramesEach = 40;  // the sanitizer builds check lifetimes and races, not the figures
#else
constexpr int kFramesEach = 400;
#endif

struct Subject {
  const char* name;
  Kernels reference;  // the kernels of its device that run as the reference
  Output output;      // what its one fast kernel writes
};

// One device with every kernel as the reference; one per fast kernel with the others as the
// reference, so that kernel sees the reference's inputs; one all fast, whose picture carries
// what each kernel's step adds on through the later ones (the bloom times its strength).
TEST(Lockstep, FastKernelsStayWithinOneStepOfTheReferenceThroughEverySetting) {
  const auto others = [](Kernels k) {
    return static_cast<Kernels>(static_cast<unsigned>(Kernels::Every) & ~static_cast<unsigned>(k));
  };
  const Subject subjects[] = {
      {"glyphs", others(Kernels::Primitives), Scene},
      {"downsample", others(Kernels::Downsample), Down},
      {"blur", others(Kernels::Blur), Blur},
      {"post", others(Kernels::Post), Shown},
      {"all fast", Kernels{}, Shown},
  };
  constexpr std::size_t kSubjects = std::size(subjects);
  std::vector<std::shared_ptr<gpu::soft::SoftDevice>> devices;
  std::vector<std::unique_ptr<Rig>> rigs;
  auto add = [&](Kernels reference) {
    auto device = std::make_shared<gpu::soft::SoftDevice>(2);
    device->useReferenceKernels(reference);
    gpu::soft::SoftDevice* raw = device.get();
    rigs.push_back(std::make_unique<Rig>(
        device, [raw] { raw->waitUntilIdle(); }, 7));
    ASSERT_TRUE(*rigs.back());
    devices.push_back(std::move(device));
  };
  add(Kernels::Every);
  for (const Subject& s : subjects) add(s.reference);
  ASSERT_EQ(rigs.size(), kSubjects + 1);

  std::array<bool, kOutputs> wanted{};
  wanted.fill(true);
  std::vector<std::array<std::vector<std::uint8_t>, kOutputs>> out(rigs.size());
  std::size_t litValues = 0, shownValues = 0;
  for (const Phase& phase : slidersAtTheirEnds(kFramesEach)) {
    SCOPED_TRACE(phase.name);
    for (auto& rig : rigs) rig->begin(phase);
    Differences found[kSubjects];
    for (int f = 0; f < phase.frames; ++f) {
      for (std::size_t r = 0; r < rigs.size(); ++r) rigs[r]->frame(f == 0, wanted, out[r]);
      for (std::size_t s = 0; s < kSubjects; ++s)
        found[s].add(out[s + 1][subjects[s].output], out[0][subjects[s].output]);
      for (std::size_t i = 0; i < out[0][Shown].size(); ++i) litValues += i % 4 != 3 && out[0][Shown][i] > 40;
      shownValues += out[0][Shown].size();
    }
    for (std::size_t s = 0; s < kSubjects; ++s) {
      std::printf("%-36s %-10s %s\n", phase.name, subjects[s].name, found[s].text().c_str());
      const int bound = s + 1 < kSubjects ? 1 : carriedBound(phase.settings);
      EXPECT_LE(found[s].worst(), bound) << subjects[s].name << ": " << found[s].text();
    }
    EXPECT_LE(found[kSubjects - 1].worstMean(), 0.25) << "mean difference per channel of the picture";
  }
  EXPECT_GT(litValues, shownValues / 200) << "the frames show rain";
}
}  // namespace
