#include <gtest/gtest.h>

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "app/HeadlessRunner.h"
#include "tests/app/PaintingView.h"
#include "tests/support/PngRead.h"

namespace {

using testing_app::ViewLog;
namespace fs = std::filesystem;

// Gives each test an empty directory and a fresh log. Tests that loop over cases renew whichever
// of the two their checks count on.
class HeadlessRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/glyphfall-headless-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // The log pointer is read at the time of the call, so a test that replaces `log` first gets the
  // records of this run alone.
  app::HeadlessResult run(const app::HeadlessJob& job, int stopFd = -1, bool withDevice = true) {
    return app::renderHeadless(job, testing_app::paintingViews(log, withDevice), stopFd);
  }

  // Sorted because directory iteration has no defined order. Folders are left out, so an empty
  // result can still mean that folders were made.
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

// The view multiplies its bounds by the scale to get pixels. 333 pixels at scale 0.7 need bounds
// about 475.71 wide, so a size rounded on the way would come back as something other than 333.
TEST_F(HeadlessRunner, EveryFrameIsExactlyTheRequestedPixelsAtAnyScale) {
  const double scales[] = {1.0, 1.5, 3.0, 0.7, 2.2};
  for (double scale : scales) {
    SCOPED_TRACE(scale);
    // A new log for each scale keeps the counts below, such as one stop and one destroyed view,
    // those of a single run.
    log = std::make_shared<ViewLog>();
    const app::HeadlessResult result = run({.frames = 3, .width = 333, .height = 217, .scale = scale, .out = {}});
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.presented, 3);
    // A failed ASSERT inside the lambda leaves only the lambda; the loop goes on to the next
    // scale.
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

TEST_F(HeadlessRunner, TheMediaClockAdvancesBySixtiethsOfASecondPacedOrNot) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced);
    log = std::make_shared<ViewLog>();
    const app::HeadlessResult result =
        run({.frames = 30, .width = 16, .height = 16, .scale = 1.0, .out = {}, .paced = paced});
    ASSERT_EQ(result.error, "");
    log->read([](ViewLog& l) {
      ASSERT_EQ(l.clockTimes.size(), 30u);
      for (std::size_t i = 1; i < l.clockTimes.size(); ++i)
        EXPECT_NEAR(l.clockTimes[i] - l.clockTimes[i - 1], 1.0 / 60.0, 1e-9) << i;
    });
    // Paced, the 29 steps between the frames are each 1/60 s of wall time too.
    if (paced) {
      EXPECT_GE(result.wallSeconds, 29.0 / 60.0 - 0.002);
    }
  }
}

TEST_F(HeadlessRunner, ADirectoryGetsEveryFrameInOrder) {
  // None of these three levels exists yet, so the run has to make them all.
  const fs::path out = dir / "made" / "for" / "frames";
  const app::HeadlessResult result = run({.frames = 4, .width = 40, .height = 24, .scale = 2.0, .out = out.string()});
  ASSERT_EQ(result.error, "");
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 4u);
  // File numbers and the painted red both start at 1, so index 0 expects frame_00001.png with red
  // 1. The zero padding makes the sorted names follow the frame order.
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
    // Column 1 lies in a green band (1 % 8 < 4) and column 5 in a black one. Row 5 keeps clear of
    // the numbered pixel at the top left.
    EXPECT_EQ(png->at(1, 5)[0], 0);
    EXPECT_EQ(png->at(5, 5)[1], 0);
    EXPECT_EQ(png->at(5, 5)[3], 255);
  }
}

TEST_F(HeadlessRunner, APngPathGetsTheLastFrameOnly) {
  // The capital extension checks that a PNG path is recognised whatever its case, and not taken
  // for a directory to make.
  const fs::path out = dir / "last.PNG";
  ASSERT_EQ(run({.frames = 7, .width = 20, .height = 10, .scale = 1.0, .out = out.string()}).error, "");
  EXPECT_EQ(filesIn(dir), std::vector<fs::path>{out});
  const auto png = testing_app::readPng(out.string());
  ASSERT_TRUE(png.has_value());
  // Red 7 shows that the picture is the seventh and last frame, not an earlier one left in place.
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
  // A PNG path is for the last frame only, so both frames are presented before the write fails.
  EXPECT_EQ(result.presented, 2);

  // A directory where a file is.
  std::fclose(std::fopen((dir / "plain").c_str(), "w"));
  result = run({.frames = 2, .width = 8, .height = 8, .scale = 1.0, .out = (dir / "plain" / "sub").string()});
  EXPECT_NE(result.error.find("cannot make the directory"), std::string::npos) << result.error;
}

// What the user finds after a run whose files could not be written: the run ended at the first
// failure, and no file under a picture's name is empty or cut short.
TEST_F(HeadlessRunner, OutputThatCannotBeWrittenStopsTheRunAndLeavesNoPartialPicture) {
  struct Case {
    const char* name;
    // Prepares `dir`; returns the --out path.
    std::function<fs::path()> prepare;
    // Writes are cut at 100 bytes (as by a full disk), also for root.
    bool fileSizeLimit;
    // Counts the frame whose file failed: 2 when the second name is blocked, 1 when the first
    // write fails, and all 6 when only the last frame is saved.
    long expectedPresented;
    std::vector<std::string> expectedFiles;  // relative to dir, besides what prepare made
  };
  // Read before any case lowers it, so that each case can put the same limit back.
  const auto normalLimit = [] {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    return limit;
  }();
  const std::vector<Case> cases = {
      {"a frame's name is taken by a folder",
       [&] {
         // The folder holds another one, so neither a rename over it nor a plain remove can clear
         // the name.
         fs::create_directories(dir / "frames" / "frame_00002.png" / "keep");
         return dir / "frames";
       },
       false,
       2,
       {"frames/frame_00001.png"}},
      {"the disk is full from the first byte",
       [&] {
         fs::create_directories(dir / "full");
         return dir / "full";
       },
       true,
       1,
       {}},
      {"the last frame's file is cut short", [&] { return dir / "last.png"; }, true, 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path out = c.prepare();
    // Taken after prepare, so that what a case set up itself is not counted as made by the run.
    std::set<fs::path> before;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) before.insert(entry.path());
    sighandler_t oldXfsz = nullptr;
    if (c.fileSizeLimit) {
      // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
      // the write fail with an error the run can report.
      oldXfsz = signal(SIGXFSZ, SIG_IGN);
      rlimit small = normalLimit;
      // Only the soft limit drops; the hard one stays, so raising it again needs no privilege.
      small.rlim_cur = 100;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const app::HeadlessResult result = run({.frames = 6, .width = 40, .height = 24, .scale = 1.0, .out = out.string()});
    if (c.fileSizeLimit) {
      // Restored before the checks, as the limit holds for the whole process and would also cut
      // the files the test program writes.
      setrlimit(RLIMIT_FSIZE, &normalLimit);
      signal(SIGXFSZ, oldXfsz);
    }
    EXPECT_NE(result.error.find("cannot write"), std::string::npos) << result.error;
    EXPECT_EQ(result.presented, c.expectedPresented);
    std::vector<std::string> made;
    // Lists folders as well as files, so a temporary entry of either kind left behind shows up.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (!before.contains(entry.path())) made.push_back(fs::relative(entry.path(), dir).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, c.expectedFiles) << "temporary or partial files left behind";
    // Being present is not enough: a file that was kept must also decode as a picture.
    for (const std::string& file : made) EXPECT_TRUE(testing_app::readPng((dir / file).string())) << file;
  }
}

// The no-display picture: never replaces a file, never writes through a link planted at its name.
TEST_F(HeadlessRunner, AFreshNameKeepsWhatIsThereAndFollowsNoLink) {
  // Each case plants something at the wanted name and expects the first free one: pic.png, then
  // pic-2.png, then pic-3.png. A link counts as taken even when it points nowhere.
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* expected;
  };
  const fs::path victim = dir / "victim";
  const std::vector<Case> cases = {
      {"nothing there", [] {}, "pic.png"},
      {"a file there", [&] { std::ofstream(dir / "pic.png") << "mine"; }, "pic-2.png"},
      {"a link to another file", [&] { fs::create_symlink(victim, dir / "pic.png"); }, "pic-2.png"},
      {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", dir / "pic.png"); }, "pic-2.png"},
      {"the first two taken",
       [&] {
         std::ofstream(dir / "pic.png") << "mine";
         fs::create_symlink(victim, dir / "pic-2.png");
       },
       "pic-3.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the six bytes are in the file
    // before the run starts.
    std::ofstream(victim) << "victim";
    c.plant();
    const app::HeadlessResult result = run({.frames = 2,
                                            .width = 20,
                                            .height = 10,
                                            .scale = 1.0,
                                            .out = (dir / "pic.png").string(),
                                            .placement = PngPlacement::FreshName});
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.written, (dir / c.expected).string());
    EXPECT_TRUE(testing_app::readPng(result.written));
    EXPECT_EQ(fs::file_size(victim), 6u) << "written through a link";
    // Opening the dangling link for writing would have created its target, so the target's absence
    // shows that the link was not followed.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // symlink_status looks at the link itself, so this holds only where a plain file with the four
    // bytes "mine" was planted. The case where the run itself wrote pic.png is left out by name.
    if (fs::is_regular_file(fs::symlink_status(dir / "pic.png")) && std::string(c.expected) != "pic.png") {
      EXPECT_EQ(fs::file_size(dir / "pic.png"), 4u) << "replaced the user's file";
    }
  }
}

TEST(HeadlessOutputPath, OnlyADirectoryOrAPngIsTaken) {
  char pattern[] = "/tmp/glyphfall-outpath-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "notes.txt") << "x";
  std::ofstream(dir / "old.png") << "x";
  const std::vector<std::pair<std::string, bool>> cases = {
      {(dir / "notes.txt").string(), false}, {"/dev/null", false},
      {(dir / "old.png").string(), true},    {dir.string(), true},
      {(dir / "new").string(), true},        {(dir / "new.png").string(), true},
  };
  for (const auto& [path, taken] : cases) EXPECT_EQ(app::outputPathProblem(path).empty(), taken) << path;
  fs::remove_all(dir);
}

// A CPU device that is lost as its `lostAt`-th frame is read back: that read copies nothing, as
// a lost GPU's would, and says nothing either.
class LosingDevice : public testing_app::CpuDevice {
 public:
  explicit LosingDevice(int lostAt) : state_(std::make_shared<State>()) { state_->lostAt = lostAt; }
  bool isLost() const override { return state_->lost; }
  // The pictures read off this device, the one that went with it included.
  int reads() const { return state_->reads; }
  std::shared_ptr<gpu::Texture> newDrawableTexture(const gpu::TextureDescriptor& d) override {
    return std::make_shared<Texture>(d, state_);
  }

 private:
  struct State {
    int lostAt = 0;
    std::atomic<int> reads{0};
    std::atomic<bool> lost{false};
  };
  class Texture : public testing_app::CpuTexture {
   public:
    Texture(const gpu::TextureDescriptor& d, std::shared_ptr<State> state)
        : CpuTexture(d.width, d.height, d.pixelFormat), state_(std::move(state)) {}
    void getBytes(void* bytes, std::size_t bytesPerRow, const gpu::Region& region, std::size_t level) const override {
      if (++state_->reads == state_->lostAt)
        state_->lost = true;
      else
        CpuTexture::getBytes(bytes, bytesPerRow, region, level);
    }

   private:
    std::shared_ptr<State> state_;
  };
  std::shared_ptr<State> state_;
};

// Paints on a LosingDevice and, as the plug-in's view does, puts another device in place of a
// lost one after its frame.
class LosingView : public testing_app::PaintingView {
 public:
  LosingView(host::Rect frame, std::shared_ptr<ViewLog> log, std::shared_ptr<LosingDevice> device)
      : PaintingView(frame, false, std::move(log)), device_(std::move(device)) {}
  std::shared_ptr<gpu::MetalLayer> makeBackingLayer() override {
    auto layer = PaintingView::makeBackingLayer();
    layer->setDevice(device_);
    return layer;
  }
  void animateOneFrame() override {
    PaintingView::animateOneFrame();
    if (layer() && layer()->device() && layer()->device()->isLost())
      layer()->setDevice(std::make_shared<testing_app::CpuDevice>());
  }

 private:
  std::shared_ptr<LosingDevice> device_;
};

// The picture of a frame read as its device was lost is not whole: neither it nor the frames
// drawn on the lost device afterwards count, and the run draws them again on the next device.
TEST_F(HeadlessRunner, FramesLostWithTheirDeviceAreDrawnAgainOnTheNext) {
  const fs::path out = dir / "frames";
  auto losing = std::make_shared<LosingDevice>(3);
  auto views = [this, losing](host::Rect frame, bool) -> std::unique_ptr<host::ScreenSaverView> {
    return std::make_unique<LosingView>(frame, log, losing);
  };
  const app::HeadlessResult result =
      app::renderHeadless({.frames = 6, .width = 16, .height = 8, .scale = 1.0, .out = out.string()}, views, -1);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.presented, 6);
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 6u);
  int painted = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05zu.png", i + 1);
    EXPECT_EQ(files[i], out / name);
    const auto png = testing_app::readPng(files[i].string());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->at(1, 5)[1], 255) << "a whole picture";
    EXPECT_GT(png->at(0, 0)[0], painted) << "frames in the order painted";
    painted = png->at(0, 0)[0];
  }
  // Painted: 1 and 2 written, 3 read as the device went, then any drawn on the lost device before
  // the view noticed (frame 4, unless the loss came before frame 3's tick ended), the rest on the
  // next device: every picture of the lost device from the third on is drawn again.
  const int lostPictures = losing->reads() - 2;
  EXPECT_GE(lostPictures, 1);
  EXPECT_EQ(painted, 6 + lostPictures);
  EXPECT_EQ(result.written, (out / "frame_00006.png").string());
}

TEST_F(HeadlessRunner, AStopSignalEndsTheRunAndSaysHowFarItGot) {
  // The counter starts at 1, so the descriptor is readable before the run begins and the stop
  // comes ahead of the first frame. The view must still be stopped exactly once.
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
  // Measured times differ from run to run, so only the layout and the number of decimals are
  // checked here.
  const std::regex format(
      R"(frames=5 size=64x48 wall_s=[0-9]+\.[0-9]{3} cpu_s=[0-9]+\.[0-9]{3} cpu_ms_per_frame=[0-9]+\.[0-9]{2} fps=[0-9]+\.[0-9])");
  EXPECT_TRUE(std::regex_match(line, format)) << line;

  // The derived figures follow from the measured ones.
  const app::HeadlessResult fixed{.presented = 4, .wallSeconds = 2.0, .cpuSeconds = 0.5, .written = {}, .error = {}};
  // 0.5 s of processor time over 4 frames is 125 ms each, and 4 frames in 2 s of wall time is 2
  // per second. The line shows the 4 frames presented, not the 5 the job asked for.
  EXPECT_EQ(app::summaryLine(job, fixed),
            "frames=4 size=64x48 wall_s=2.000 cpu_s=0.500 cpu_ms_per_frame=125.00 fps=2.0");
  // With no frames and no time, both quotients would divide by zero; they must print as 0, not as
  // nan or inf.
  EXPECT_EQ(app::summaryLine(job, app::HeadlessResult{}),
            "frames=0 size=64x48 wall_s=0.000 cpu_s=0.000 cpu_ms_per_frame=0.00 fps=0.0");
}

}  // namespace
