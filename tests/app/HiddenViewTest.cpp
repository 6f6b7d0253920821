// The built program in every display mode on both devices, on a private X server: a view that
// another client's window covers, or whose window is unmapped, presents no frame and costs no
// processor time, and presents again once it is seen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/app/Subprocess.h"
#include "tests/app/XProbe.h"
#include "tests/app/XvfbServer.h"

namespace {

using namespace testing_app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = GLYPHFALL_BINARY;
const std::regex kStatsLine(R"(glyphfall: stats t=\S+ presented=(\d+) )");

// The frames presented by the last stats line (GLYPHFALL_STATS) so far, and how many lines.
struct Presented {
  int lines = 0;
  unsigned long long frames = 0;
};

Presented presented(const std::string& err) {
  Presented p;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), kStatsLine); it != std::sregex_iterator(); ++it) {
    ++p.lines;
    p.frames = std::stoull((*it)[1].str());
  }
  return p;
}

enum class Mode { Window, WindowId, ScreensaverWindow, Root, Fullscreen };

struct HiddenCase {
  Mode mode;
  const char* device;
};

const char* modeName(Mode mode) {
  constexpr const char* kNames[] = {"Window", "WindowId", "ScreensaverWindow", "Root", "Fullscreen"};
  return kNames[static_cast<int>(mode)];
}

std::string caseName(const ::testing::TestParamInfo<HiddenCase>& info) {
  return std::string(modeName(info.param.mode)) + "_" + info.param.device;
}

void PrintTo(const HiddenCase& c, std::ostream* out) { *out << modeName(c.mode) << " on " << c.device; }

struct Area {
  int x, y, width, height;
};

class HiddenView : public ::testing::TestWithParam<HiddenCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glyphfall-hidden-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directory(dir / "config");
    server = XvfbServer::start();
    ASSERT_TRUE(server);
    display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr);
    env = {{"DISPLAY", server->display()},
           {"XDG_CONFIG_HOME", (dir / "config").string()},
           {"GSETTINGS_BACKEND", "memory"},
           {"NO_AT_BRIDGE", "1"},
           {"GDK_SCALE", ""},
           {"XSCREENSAVER_WINDOW", ""},
           {"GLYPHFALL_STATS", "1"}};
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
    fs::remove_all(dir);
  }

  // Another client's window over `area`: override-redirect as a locker's or a menu, or a normal
  // top-level window.
  ::Window cover(const Area& area, bool overrideRedirect) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect ? True : False;
    attributes.background_pixel = 0x808080;
    const ::Window w =
        XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, w);
    XSync(display, False);
    return w;
  }

  fs::path dir;
  std::unique_ptr<XvfbServer> server;
  Display* display = nullptr;
  std::map<std::string, std::string> env;
};

TEST_P(HiddenView, PresentsNothingAndCostsNothingUntilSeenAgain) {
  const HiddenCase c = GetParam();
  const std::string device = c.device;
  if (device == "vulkan") {
    const Finished list = runToEnd({kProgram, "--list-devices"}, env, 30s);
    if (list.out.find("vulkan 0:") == std::string::npos) GTEST_SKIP() << "no Vulkan device: " << list.out;
  }

  // The test server's one screen; the window of a program that embeds the view, 300x200 at 50,50.
  const Area screen{0, 0, 800, 600};
  ::Window target = 0;
  if (c.mode == Mode::WindowId || c.mode == Mode::ScreensaverWindow) {
    target = XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 50, 300, 200, 0, 0, 0);
    XMapWindow(display, target);
    XSync(display, False);
  }
  std::vector<std::string> args{kProgram, "--device", device};
  auto variables = env;
  switch (c.mode) {
    case Mode::Window: break;
    case Mode::WindowId: args.insert(args.end(), {"--window-id", std::to_string(target)}); break;
    case Mode::ScreensaverWindow:
      // As xscreensaver starts a module: the root asked for, its own window in the environment.
      args.push_back("--root");
      variables["XSCREENSAVER_WINDOW"] = std::to_string(target);
      break;
    case Mode::Root: args.push_back("--root"); break;
    case Mode::Fullscreen: args.push_back("--fullscreen"); break;
  }
  auto child = Child::start(args, variables, dir);
  ASSERT_TRUE(child);
  // Two stats lines: frames are presented, one second apart.
  ASSERT_TRUE(waitUntil([&] { return presented(child->errSoFar()).lines >= 2; }, 30s)) << child->errSoFar();

  // What shows the view: its own top-level window, the embedding one, or the whole screen.
  ::Window shownWindow = target;
  Area shown = target != 0 ? Area{50, 50, 300, 200} : screen;
  if (c.mode == Mode::Window) {
    std::vector<WindowInfo> windows;
    ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display, "Glyphfall")).empty(); }));
    shownWindow = windows.front().id;
    shown = {windows.front().x, windows.front().y, windows.front().width, windows.front().height};
  }

  // Hides the view, checks that it presents nothing and stays idle, shows it again and waits for
  // its frames.
  auto hiddenThenShown = [&](const char* how, const std::function<void()>& hide, const std::function<void()>& show) {
    SCOPED_TRACE(how);
    hide();
    // Frames already on the GPU finish first: the count must stand still for longer than the
    // second a stats line may wait, after which any frame presented prints its line at once.
    Presented before = presented(child->errSoFar());
    for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(1500ms);
      const Presented now = presented(child->errSoFar());
      if (now.frames == before.frames) break;
      before = now;
    }
    const double cpuBefore = cpuSeconds(child->pid());
    std::this_thread::sleep_for(3s);
    const double used = cpuSeconds(child->pid()) - cpuBefore;
    const Presented after = presented(child->errSoFar());
    std::printf("%s on %s, %s: %.3f s of CPU in 3 s (%.2f %% of one core), %llu frames presented\n", modeName(c.mode),
                device.c_str(), how, used, used / 3.0 * 100.0, after.frames - before.frames);
    EXPECT_EQ(after.frames, before.frames) << "frames presented while hidden";
    // An idle loop wakes once a second at most; the smallest view drawing costs some four
    // times this.
    EXPECT_LE(used, 0.05) << "more than 1.7 % of one core while hidden";
    show();
    EXPECT_TRUE(waitUntil([&] { return presented(child->errSoFar()).frames > after.frames; }, 20s))
        << "no frame presented once seen again";
  };

  // The root and full-screen views under a window as large as the screen; a window under one a
  // little larger than it, as a user's other window.
  const bool wholeScreen = c.mode == Mode::Root || c.mode == Mode::Fullscreen;
  const Area area = wholeScreen ? screen : Area{shown.x - 30, shown.y - 20, shown.width + 60, shown.height + 40};
  for (bool overrideRedirect : {true, false}) {
    ::Window over = 0;
    hiddenThenShown(
        overrideRedirect ? "covered by an override-redirect window" : "covered by a normal window",
        [&] { over = cover(area, overrideRedirect); },
        [&] {
          XDestroyWindow(display, over);
          XSync(display, False);
        });
  }
  if (c.mode != Mode::Root && c.mode != Mode::Fullscreen) {
    hiddenThenShown(
        "unmapped",
        [&] {
          XUnmapWindow(display, shownWindow);
          XSync(display, False);
        },
        [&] {
          XMapWindow(display, shownWindow);
          XSync(display, False);
        });
  }

  child->signal(SIGTERM);
  const Finished f = child->wait(20s);
  EXPECT_EQ(f.exitCode, 0) << f.err;
}

INSTANTIATE_TEST_SUITE_P(EveryModeOnEveryDevice, HiddenView,
                         ::testing::ValuesIn(std::vector<HiddenCase>{
                             {Mode::Window, "soft"},
                             {Mode::Window, "vulkan"},
                             {Mode::WindowId, "soft"},
                             {Mode::WindowId, "vulkan"},
                             {Mode::ScreensaverWindow, "soft"},
                             {Mode::ScreensaverWindow, "vulkan"},
                             {Mode::Root, "soft"},
                             {Mode::Root, "vulkan"},
                             {Mode::Fullscreen, "soft"},
                             {Mode::Fullscreen, "vulkan"},
                         }),
                         caseName);

}  // namespace
