// `glyphfall --idle` on a private X server: the rain comes when the user has been idle, goes on
// input and comes again; the server's idle inhibitors hold it back, and waiting costs nothing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <filesystem>
#include <thread>

#include "tests/app/Subprocess.h"
#include "tests/app/XProbe.h"
#include "tests/app/XvfbServer.h"

namespace {

using namespace testing_app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct SaverSettings {
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  friend bool operator==(const SaverSettings&, const SaverSettings&) = default;
};

class IdleMode : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glyphfall-idle-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    server = XvfbServer::start();
    ASSERT_TRUE(server);
    display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr);
    XGetScreenSaver(display, &before.timeout, &before.interval, &before.blanking, &before.exposures);
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
    fs::remove_all(dir);
  }

  std::optional<Child> start(double seconds) {
    return Child::start({GLYPHFALL_BINARY, "--idle", std::to_string(seconds), "--device", "soft"},
                        {{"DISPLAY", server->display()},
                         {"XDG_CONFIG_HOME", dir.string()},
                         {"GSETTINGS_BACKEND", "memory"},
                         {"NO_AT_BRIDGE", "1"},
                         {"XSCREENSAVER_WINDOW", ""}},
                        dir);
  }

  // Input through the server's input devices, which is what ends idleness.
  void movePointer(int x, int y) {
    const Finished f = runToEnd({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)},
                                {{"DISPLAY", server->display()}}, 10s);
    ASSERT_EQ(f.exitCode, 0) << f.err;
  }

  // The full-screen window under the pointer, with rain on the screen. Under the pointer:
  // while the server's screen saver is on, XQueryTree leaves the topmost window out (it takes
  // that place for the saver's own window), which is the rain's.
  bool rainShown() {
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    XWindowAttributes a{};
    if (child == 0 || !XGetWindowAttributes(display, child, &a) || windowName(display, child) != "Glyphfall")
      return false;
    if (a.width != DisplayWidth(display, 0) || a.height != DisplayHeight(display, 0)) return false;
    const PixelCensus c = census(display, DefaultRootWindow(display));
    return c.green > 0 && c.black > (c.green + c.black + c.other) / 2;
  }

  SaverSettings now() {
    SaverSettings s;
    XGetScreenSaver(display, &s.timeout, &s.interval, &s.blanking, &s.exposures);
    return s;
  }

  fs::path dir;
  std::unique_ptr<XvfbServer> server;
  Display* display = nullptr;
  SaverSettings before;
};

TEST_F(IdleMode, RainComesWhenIdleGoesOnInputAndComesAgain) {
  auto child = start(1.0);
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(rainShown()) << "not before the second is over";
  ASSERT_TRUE(waitUntil([&] { return rainShown(); }, 10s)) << child->errSoFar();

  const std::pair<int, int> places[] = {{40, 40}, {700, 500}};
  for (const auto& [x, y] : places) {
    SCOPED_TRACE(x);
    movePointer(x, y);
    EXPECT_TRUE(waitUntil([&] { return !rainShown(); }, 5s)) << "input ends it";
    EXPECT_TRUE(child->running());
    EXPECT_TRUE(waitUntil([&] { return rainShown(); }, 10s)) << "and idleness brings it back " << child->errSoFar();
  }

  child->signal(SIGTERM);
  const Finished f = child->wait(10s);
  EXPECT_EQ(f.exitCode, 0) << f.err;
  EXPECT_TRUE(f.err.empty()) << f.err;
  EXPECT_EQ(now(), before) << "the server's screen-saver settings are given back";
}

// The server's saver window may be another client's (a daemon's left over): the rain shows over
// it all the same, and the server's refusal to let the program set its own is no error.
TEST_F(IdleMode, AnotherClientsSaverWindowStaysUnderTheRain) {
  XSetWindowAttributes white{};
  white.background_pixel = 0xffffff;
  XScreenSaverSetAttributes(display, DefaultRootWindow(display), 0, 0, DisplayWidth(display, 0),
                            DisplayHeight(display, 0), 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                            &white);
  XSync(display, False);
  auto child = start(1.0);
  ASSERT_TRUE(child);
  ASSERT_TRUE(waitUntil([&] { return rainShown(); }, 10s)) << child->errSoFar();
  movePointer(30, 30);
  EXPECT_TRUE(waitUntil([&] { return !rainShown(); }, 5s));
  EXPECT_TRUE(waitUntil([&] { return rainShown(); }, 10s)) << child->errSoFar();
  child->signal(SIGTERM);
  const Finished f = child->wait(10s);
  EXPECT_EQ(f.exitCode, 0) << f.err;
  EXPECT_TRUE(f.err.empty()) << f.err;
  EXPECT_EQ(now(), before);
}

// A video player suspends the screen saver while it plays, or resets it now and then
// (xdg-screensaver reset): either keeps the rain away. Waiting meanwhile costs no processor time.
TEST_F(IdleMode, SuspendedOrResetTheSaverKeepsTheRainAwayAndWaitingCostsNothing) {
  XScreenSaverSuspend(display, True);
  XSync(display, False);
  auto child = start(1.0);
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(500ms);
  const double cpuBefore = cpuSeconds(child->pid());
  EXPECT_FALSE(waitUntil([&] { return rainShown(); }, 3s)) << "suspended";
  const double used = cpuSeconds(child->pid()) - cpuBefore;
  std::printf("CPU while waiting: %.3f s in 3 s\n", used);
  EXPECT_LE(used, 0.02);

  XScreenSaverSuspend(display, False);
  XSync(display, False);
  ASSERT_TRUE(waitUntil([&] { return rainShown(); }, 10s)) << "the suspension lifted " << child->errSoFar();
  movePointer(60, 60);
  ASSERT_TRUE(waitUntil([&] { return !rainShown(); }, 5s));

  const auto resetUntil = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < resetUntil) {
    XResetScreenSaver(display);
    XSync(display, False);
    EXPECT_FALSE(rainShown()) << "reset every quarter second";
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(waitUntil([&] { return rainShown(); }, 10s)) << "the resets over " << child->errSoFar();

  child->signal(SIGTERM);
  const Finished f = child->wait(10s);
  EXPECT_EQ(f.exitCode, 0) << f.err;
}

}  // namespace
