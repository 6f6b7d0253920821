// The headless run with the real view on the Vulkan device, which is lost on the way: the
// software device takes over, and the run still presents every frame, writes its pictures,
// succeeds and says so in one line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>

#include "app/HeadlessRunner.h"
#include "gpu/vulkan/VulkanDevice.h"
#include "host/GlyphfallView.h"
#include "tests/host/GlyphfallViewTestAccess.h"
#include "tests/support/PngRead.h"

namespace {

namespace fs = std::filesystem;
using VA = GlyphfallViewTestAccess;

// The file count and the name frame_00040.png checked below both rest on this number.
constexpr long kFrames = 40;
constexpr const char* kSaid = "was lost; using the software device";

struct PlannedLoss {
  const char* name;
  gpu::FaultKind point;
  int skip;         // passes of the point that still succeed, counted from the view's first frame
  bool everyFrame;  // a directory of frames rather than the last one
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const PlannedLoss& loss, std::ostream* out) { *out << loss.name; }

class HeadlessLostDevice : public testing::TestWithParam<PlannedLoss> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glyphfall-lost-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    const char* chosen = std::getenv("GLYPHFALL_DEVICE");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (chosen) before = chosen;
    setenv("GLYPHFALL_DEVICE", "vulkan", 1);
  }
  void TearDown() override {
    if (before)
      setenv("GLYPHFALL_DEVICE", before->c_str(), 1);
    else
      unsetenv("GLYPHFALL_DEVICE");
    fs::remove_all(dir);
  }
  fs::path dir;
  // Empty when the variable was unset, so that TearDown removes it again rather than leaving it
  // set to an empty string.
  std::optional<std::string> before;
};

// Counts matches that do not overlap: "aa" is found twice in "aaaa". `part` must not be empty, or
// the search would never move forward.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_P(HeadlessLostDevice, TheSoftwareDeviceFinishesTheRun) {
  const PlannedLoss loss = GetParam();
  bool onVulkan = false;
  auto makeView = [&](host::Rect frame, bool isPreview) -> std::unique_ptr<host::ScreenSaverView> {
    std::unique_ptr<GlyphfallView> view = GlyphfallView::create(frame, isPreview);
    if (auto vulkan = std::dynamic_pointer_cast<gpu::vulkan::VulkanDevice>(VA::device(*view))) {
      // Armed before the runner gets the view, so whatever create() did on the device is not
      // counted. With a skip of 12, twelve passes succeed and the thirteenth loses the device.
      vulkan->failNext(loss.point, 1, loss.skip);
      onVulkan = true;
    }
    return view;
  };
  const fs::path out = loss.everyFrame ? dir / "frames" : dir / "last.png";
  testing::internal::CaptureStderr();
  const app::HeadlessResult result = app::renderHeadless(
      {.frames = kFrames, .width = 64, .height = 48, .scale = 1.0, .out = out.string()}, makeView, -1);
  // Ends the capture before the skip below, so that no path out of the test leaves stderr
  // redirected.
  const std::string said = testing::internal::GetCapturedStderr();
  // Which device the view got is known only once the runner has called makeView, so the skip has
  // to come after the run.
  if (!onVulkan) GTEST_SKIP() << "no Vulkan device here";

  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.presented, kFrames);
  // Also shows that the planned loss took place: without it the line would be missing and the
  // count 0, and the other checks could still pass.
  EXPECT_EQ(occurrences(said, kSaid), 1u) << said;
  if (loss.everyFrame) {
    std::size_t files = 0;
    // Each comparison adds 0 or 1, so anything without the .png extension is left out of the
    // count.
    for (const auto& entry : fs::directory_iterator(out)) files += entry.path().extension() == ".png";
    EXPECT_EQ(files, static_cast<std::size_t>(kFrames));
    EXPECT_TRUE(fs::exists(out / "frame_00040.png"));
  } else {
    EXPECT_EQ(result.written, out.string());
    const auto png = testing_app::readPng(out.string());
    // Fatal, because the lines below dereference the picture.
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 64);
    EXPECT_EQ(png->height, 48);
  }
}

// The last argument turns each name into a test name suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Points, HeadlessLostDevice,
                         testing::Values(PlannedLoss{"FirstSubmit", gpu::FaultKind::LossAtSubmit, 0, false},
                                         PlannedLoss{"LaterSubmit", gpu::FaultKind::LossAtSubmit, 12, false},
                                         PlannedLoss{"Wait", gpu::FaultKind::LossAtWait, 12, true},
                                         PlannedLoss{"Map", gpu::FaultKind::LossAtMap, 0, false},
                                         PlannedLoss{"Allocate", gpu::FaultKind::LossAtAllocate, 0, true},
                                         // In a frame's readback for its PNG, on the completion thread.
                                         PlannedLoss{"ReadbackAllocate", gpu::FaultKind::LossAtAllocate, 12, true}),
                         [](const testing::TestParamInfo<PlannedLoss>& p) { return std::string(p.param.name); });

}  // namespace
