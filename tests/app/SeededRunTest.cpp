// The built program under --seed: a headless run repeats byte for byte on each device, another
// seed gives other frames, and the two devices' pictures of one seed agree within their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/app/Subprocess.h"
#include "tests/support/PngRead.h"

namespace {

using namespace testing_app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = GLYPHFALL_BINARY;
constexpr int kFrames = 45;

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SeededRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glyphfall-seeded-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directories(dir / "config" / "glyphfall");
  }
  void TearDown() override { fs::remove_all(dir); }

  // The stored settings the runs read.
  void storeSettings(const std::string& lines) {
    std::ofstream(dir / "config" / "glyphfall" / "org.glyphfall.Glyphfall.conf") << "[org.glyphfall.Glyphfall]\n"
                                                                                 << lines;
  }

  // Every frame of a 320x180 run into the folder `name`; false (with a failure) when the run
  // failed or did not run on the device asked for.
  bool render(const std::string& name, const std::string& device, const std::string& seed) {
    const Finished f = runToEnd({kProgram, "--headless", "--frames", std::to_string(kFrames), "--size", "320x180",
                                 "--device", device, "--seed", seed, "--out", name},
                                {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                 {"DISPLAY", ""},
                                 {"GLYPHFALL_DEVICE", ""},
                                 {"GLYPHFALL_GPU_THREADS", ""}},
                                120s, dir);
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(f.err.find("cannot be had"), std::string::npos) << "no " << device << " device here: " << f.err;
    return f.exitCode == 0 && f.err.find("cannot be had") == std::string::npos;
  }

  fs::path frame(const std::string& run, int n) const {
    const std::string digits = std::to_string(n);
    return dir / run / ("frame_" + std::string(5 - digits.size(), '0') + digits + ".png");
  }

  fs::path dir;
};

// The CRT look's flicker follows the media time, so a first step taken from the system's clock
// shows in the pixels; messages add draws of their own.
TEST_F(SeededRun, TheSameSeedWritesTheSameBytesAndAnotherSeedOthers) {
  storeSettings("crt=true\nmessages=true\n");
  for (const std::string device : {"soft", "vulkan"}) {
    SCOPED_TRACE(device);
    ASSERT_TRUE(render(device + "-a", device, "7"));
    ASSERT_TRUE(render(device + "-b", device, "7"));
    ASSERT_TRUE(render(device + "-c", device, "8"));
    for (int n = 1; n <= kFrames; ++n) {
      const std::string a = fileBytes(frame(device + "-a", n));
      ASSERT_FALSE(a.empty()) << n;
      EXPECT_EQ(a, fileBytes(frame(device + "-b", n))) << "frame " << n;
    }
    EXPECT_NE(fileBytes(frame(device + "-a", kFrames)), fileBytes(frame(device + "-c", kFrames)));
  }
}

TEST_F(SeededRun, BothDevicesDrawTheSameRainWithinTheirBounds) {
  struct Look {
    const char* name;
    const char* settings;
  };
  for (const Look look : {Look{"plain", ""}, Look{"crt", "crt=true\n"}}) {
    SCOPED_TRACE(look.name);
    storeSettings(look.settings);
    const std::string soft = std::string("soft-") + look.name, vulkan = std::string("vulkan-") + look.name;
    ASSERT_TRUE(render(soft, "soft", "20270104"));
    ASSERT_TRUE(render(vulkan, "vulkan", "20270104"));
    const auto a = readPng(frame(soft, kFrames).string());
    const auto b = readPng(frame(vulkan, kFrames).string());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->pixels.size(), b->pixels.size());
    int worst = 0;
    double sum = 0.0;
    long lit = 0, channels = 0;
    for (std::size_t i = 0; i < a->pixels.size(); ++i) {
      if (i % 4 == 3) continue;  // alpha: opaque on both
      const int d = std::abs(int(a->pixels[i]) - int(b->pixels[i]));
      worst = std::max(worst, d);
      sum += d;
      ++channels;
      lit += a->pixels[i] > 40;
    }
    const double mean = sum / static_cast<double>(channels);
    std::printf("%s: max %d/255, mean %.4f/255\n", look.name, worst, mean);
    EXPECT_GT(lit, channels / 200) << "the picture holds rain";
    EXPECT_LE(worst, 2);
    EXPECT_LE(mean, 0.25);
  }
}

}  // namespace
