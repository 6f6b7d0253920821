#include "app/HeadlessRunner.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/app/PaintingView.h"
#include "tests/app/PngRead.h"

namespace {

using testing_app::ViewLog;
namespace fs = std::filesystem;

class HeadlessRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glyphfall-headless-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  app::HeadlessResult run(const app::HeadlessJob& job, int stopFd = -1, bool withDevice = true) {
    return app::renderHeadless(job, testing_app::paintingViews(log, withDevice), stopFd);
  }

  std::vector<fs::path> filesIn(const fs::path& where) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(where))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path dir;
  std::shared_ptr<ViewLog> log = std::make_shared<ViewLog>();
};

TEST_F(HeadlessRunner, EveryFrameIsExactlyTheRequestedPixelsAtAnyScale) {
  const double scales[] = {1.0, 1.5, 3.0, 0.7, 2.2};
  for (double scale : scales) {
    SCOPED_TRACE(scale);
    log = std::make_shared<ViewLog>();
    const app::HeadlessResult result = run({.frames = 3, .width = 333, .height = 217, .scale = scale, .out = {}});
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.presented, 3);
    log->read([](ViewLog& l) {
      ASSERT_EQ(l.drawableSizes.size(), 3u);
      for (const gpu::Size& size : l.drawableSizes) EXPECT_EQ(size, (gpu::Size{333, 217}));
      EXPECT_EQ(l.stops, 1);
      EXPECT_EQ(l.destroyed, 1);
      EXPECT_EQ(l.previews, 0);
    });
  }
  EXPECT_TRUE(filesIn(dir).empty()) << "without --out nothing is written";
}

TEST_F(HeadlessRunner, TheMediaClockAdvancesBySixtiethsOfASecond) {
  ASSERT_EQ(run({.frames = 30, .width = 16, .height = 16, .scale = 1.0, .out = {}}).error, "");
  log->read([](ViewLog& l) {
    ASSERT_EQ(l.clockTimes.size(), 30u);
    for (std::size_t i = 1; i < l.clockTimes.size(); ++i)
      EXPECT_NEAR(l.clockTimes[i] - l.clockTimes[i - 1], 1.0 / 60.0, 1e-9) << i;
  });
}

TEST_F(HeadlessRunner, ADirectoryGetsEveryFrameInOrder) {
  const fs::path out = dir / "made" / "for" / "frames";
  const app::HeadlessResult result = run({.frames = 4, .width = 40, .height = 24, .scale = 2.0, .out = out.string()});
  ASSERT_EQ(result.error, "");
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i + 1);
    EXPECT_EQ(files[static_cast<std::size_t>(i)], out / name);
    const auto png = testing_app::readPng(files[static_cast<std::size_t>(i)].string());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 40);
    EXPECT_EQ(png->height, 24);
    EXPECT_EQ(png->at(0, 0)[0], i + 1) << "frames out of order";
    // BGRA green came out as RGB green, black as black, opaque.
    EXPECT_EQ(png->at(1, 5)[1], 255);
    EXPECT_EQ(png->at(1, 5)[0], 0);
    EXPECT_EQ(png->at(5, 5)[1], 0);
    EXPECT_EQ(png->at(5, 5)[3], 255);
  }
}

TEST_F(HeadlessRunner, APngPathGetsTheLastFrameOnly) {
  const fs::path out = dir / "last.PNG";
  ASSERT_EQ(run({.frames = 7, .width = 20, .height = 10, .scale = 1.0, .out = out.string()}).error, "");
  EXPECT_EQ(filesIn(dir), std::vector<fs::path>{out});
  const auto png = testing_app::readPng(out.string());
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->at(0, 0)[0], 7);
  EXPECT_EQ(png->width, 20);
}

TEST_F(HeadlessRunner, FailuresAreReportedNotThrown) {
  // No device: nothing can be drawn.
  app::HeadlessResult result = run({.frames = 2, .width = 8, .height = 8, .scale = 1.0, .out = {}}, -1, false);
  EXPECT_NE(result.error.find("no GPU device"), std::string::npos);
  EXPECT_EQ(result.presented, 0);

  // A file in a directory that does not exist.
  result = run({.frames = 2, .width = 8, .height = 8, .scale = 1.0, .out = (dir / "none" / "x.png").string()});
  EXPECT_NE(result.error.find("cannot write"), std::string::npos) << result.error;
  EXPECT_EQ(result.presented, 2);

  // A directory where a file is.
  std::fclose(std::fopen((dir / "plain").c_str(), "w"));
  result = run({.frames = 2, .width = 8, .height = 8, .scale = 1.0, .out = (dir / "plain" / "sub").string()});
  EXPECT_NE(result.error.find("cannot make the directory"), std::string::npos) << result.error;
}

TEST_F(HeadlessRunner, AStopSignalEndsTheRunAndSaysHowFarItGot) {
  const int stop = eventfd(1, EFD_CLOEXEC);
  const app::HeadlessResult result = run({.frames = 50, .width = 8, .height = 8, .scale = 1.0, .out = {}}, stop);
  close(stop);
  EXPECT_EQ(result.presented, 0);
  EXPECT_NE(result.error.find("0 of 50 frames"), std::string::npos) << result.error;
  log->read([](ViewLog& l) { EXPECT_EQ(l.stops, 1); });
}

TEST_F(HeadlessRunner, SummaryLineNamesFramesSizeAndTimes) {
  const app::HeadlessJob job{.frames = 5, .width = 64, .height = 48, .scale = 1.0, .out = {}};
  const app::HeadlessResult result = run(job);
  const std::string line = app::summaryLine(job, result);
  const std::regex format(
      R"(frames=5 size=64x48 wall_s=[0-9]+\.[0-9]{3} cpu_s=[0-9]+\.[0-9]{3} cpu_ms_per_frame=[0-9]+\.[0-9]{2} fps=[0-9]+\.[0-9])");
  EXPECT_TRUE(std::regex_match(line, format)) << line;

  // The derived figures follow from the measured ones.
  const app::HeadlessResult fixed{.presented = 4, .wallSeconds = 2.0, .cpuSeconds = 0.5, .error = {}};
  EXPECT_EQ(app::summaryLine(job, fixed),
            "frames=4 size=64x48 wall_s=2.000 cpu_s=0.500 cpu_ms_per_frame=125.00 fps=2.0");
  EXPECT_EQ(app::summaryLine(job, app::HeadlessResult{}),
            "frames=0 size=64x48 wall_s=0.000 cpu_s=0.000 cpu_ms_per_frame=0.00 fps=0.0");
}

}  // namespace
