/*
 * Opens or borrows the X11 windows a display mode draws into and runs their loop. runDisplayMode
 * sends idle mode to runIdleMode and the other windowed modes straight to showMode. There the mode
 * decides an input policy and a list of targets, and each target becomes a ViewScreen added to one
 * ScreenLoop. Full screen leaves the list empty and has MonitorScreens make its screens instead.
 * Idle mode runs that same full-screen case as one step of runIdleCycle. The screens share one
 * connection and one waker with the loop.
 */
#include "app/DisplayModes.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/events/IdleCycle.h"
#include "app/x11/BackingScale.h"
#include "app/x11/HostWindows.h"
#include "app/x11/IdleWatch.h"
#include "app/x11/MonitorScreens.h"
#include "app/x11/Monitors.h"
#include "app/x11/ScreenLoop.h"

namespace app {

namespace {

// Sizes in points of the window and the preview.
constexpr double kWindowWidth = 1280.0, kWindowHeight = 720.0;
constexpr double kPreviewWidth = 320.0, kPreviewHeight = 200.0;
// A window never starts larger than this share of its monitor.
constexpr double kLargestShare = 0.8;

PixelRect centred(const PixelRect& monitor, double widthPoints, double heightPoints, double scale,
                  bool clampToMonitor) {
  int width = static_cast<int>(std::lround(widthPoints * scale));
  int height = static_cast<int>(std::lround(heightPoints * scale));
  if (clampToMonitor) {
    // One factor for both sides keeps the shape. A 1280x720 window at scale 1 on a 1280x720
    // monitor gets 0.8, so it becomes 1024x576 and starts 128,72 from the monitor's corner.
    const double fit = std::min({1.0, kLargestShare * monitor.width / width, kLargestShare * monitor.height / height});
    // The cast truncates, and X refuses a window with a zero side, hence at least 1.
    width = std::max(1, static_cast<int>(width * fit));
    height = std::max(1, static_cast<int>(height * fit));
  }
  return {monitor.x + (monitor.width - width) / 2, monitor.y + (monitor.height - height) / 2, width, height};
}

// -geometry over the default place: a size in pixels, offsets from the screen's edges as X11
// geometries read them ("-0-0" is the lower right corner).
PixelRect placed(PixelRect geometry, const WindowGeometry& asked, int screenWidth, int screenHeight) {
  // The size comes first because an offset from the right or bottom edge needs the final one. Such
  // an offset already carries its sign: -10 with a width of 800 on a 1920 pixel screen gives 1920
  // - 10 - 800 = 1110.
  if (asked.width) geometry.width = static_cast<int>(*asked.width);
  if (asked.height) geometry.height = static_cast<int>(*asked.height);
  if (asked.x) geometry.x = asked.xFromRight ? screenWidth + *asked.x - geometry.width : *asked.x;
  if (asked.y) geometry.y = asked.yFromBottom ? screenHeight + *asked.y - geometry.height : *asked.y;
  return geometry;
}

// Shared memory stays on when the variable is unset, empty or "0"; other values, even "no", turn
// it off.
bool shmAllowed() {
  const char* off = std::getenv("GLYPHFALL_NO_SHM");
  return off == nullptr || *off == '\0' || std::strcmp(off, "0") == 0;
}

// Runs a mode's loop; none when its windows cannot be had (said on standard error).
std::optional<LoopOutcome> showMode(const Arguments& arguments, XConnection& connection, const ViewFactory& makeView,
                                    int stopFd) {
  const double scale = displayBackingScale(connection.display());
  const bool allowShm = shmAllowed();
  auto waker = std::make_shared<Waker>();

  InputPolicy policy = InputPolicy::Window;
  // `owned` marks a window created here, which must be destroyed if no screen can be made for it.
  struct Target {
    XID window;
    bool owned;
    PixelRect geometry;
  };
  std::vector<Target> targets;
  const std::vector<PixelRect> monitors = listMonitors(connection);
  bool preview = false;

  switch (arguments.mode) {
    case Mode::Window:
    case Mode::Preview: {
      preview = arguments.mode == Mode::Preview;
      Display* display = connection.display();
      // The default place is centred on the first monitor, but -geometry offsets count from the
      // edges of the whole X screen, which may span several monitors.
      const PixelRect geometry = placed(preview ? centred(monitors.front(), kPreviewWidth, kPreviewHeight, scale, false)
                                                : centred(monitors.front(), kWindowWidth, kWindowHeight, scale, true),
                                        arguments.geometry, DisplayWidth(display, DefaultScreen(display)),
                                        DisplayHeight(display, DefaultScreen(display)));
      targets.push_back({createHostWindow(connection, geometry, WindowStyle::Normal, "Glyphfall"), true, geometry});
      break;
    }
    case Mode::Fullscreen:
      // The monitors' screens are made below, and follow the monitors while the loop runs.
      policy = InputPolicy::Fullscreen;
      break;
    case Mode::Embedded:
    case Mode::Root:
    case Mode::Background:
      policy = InputPolicy::Passive;
      // Background draws into the root window here, just as Root does. The window is not ours and
      // its size is not asked, so the geometry stays 0x0.
      targets.push_back({arguments.mode == Mode::Embedded ? arguments.windowId : connection.root(), false, {}});
      break;
    // runDisplayMode keeps these out; Idle arrives as a copy set to Fullscreen. Listing them
    // instead of using a default lets a compiler warn about a new mode left out.
    case Mode::Idle:
    case Mode::Configure:
    case Mode::Headless:
    case Mode::ListDevices:
    case Mode::Help:
    case Mode::Version: return std::nullopt;
  }

  auto makeScreen = [&](const Target& target) -> std::unique_ptr<ViewScreen> {
    // parseWindowId rejects 0, so a 0 here comes from createHostWindow.
    if (target.window == 0) {
      std::fprintf(stderr, "glyphfall: the display has no 24- or 32-bit TrueColor visual\n");
      return nullptr;
    }
    // The view's frame is in points: 1280 pixels at scale 2 are 640. A borrowed window gives an
    // empty frame.
    const host::Rect frame{0.0, 0.0, target.geometry.width / scale, target.geometry.height / scale};
    std::string error;
    auto screen = ViewScreen::create(connection, makeView(frame, preview), target.window, target.owned, scale, allowShm,
                                     waker, error);
    if (!screen) {
      std::fprintf(stderr, "glyphfall: %s\n", error.c_str());
      // No screen was made to go with an owned window, so it is destroyed here; a borrowed one is
      // left to its owner.
      if (target.owned && target.window != 0) XDestroyWindow(connection.display(), target.window);
    }
    return screen;
  };

  ScreenLoop loop(connection, waker, policy, stopFd);
  for (const Target& target : targets) {
    auto screen = makeScreen(target);
    if (!screen) return std::nullopt;
    loop.add(std::move(screen));
  }
  // Declared after the loop it refers to, so it is destroyed first, and outside the `if`, so it
  // lives until run() returns.
  std::unique_ptr<MonitorScreens> monitorScreens;
  if (arguments.mode == Mode::Fullscreen) {
    monitorScreens = std::make_unique<MonitorScreens>(connection, loop, [&](const PixelRect& monitor) {
      return makeScreen({createHostWindow(connection, monitor, WindowStyle::Fullscreen, "Glyphfall"), true, monitor});
    });
    if (!monitorScreens->showAll()) return std::nullopt;
  }
  return loop.run();
}

// Full screen whenever the user has been idle the time asked.
int runIdleMode(const Arguments& arguments, XConnection& connection, const ViewFactory& makeView, int stopFd) {
  std::string error;
  const std::unique_ptr<IdleWatch> watch = IdleWatch::create(connection, arguments.idleSeconds, error);
  if (!watch) {
    std::fprintf(stderr, "glyphfall: %s\n", error.c_str());
    return 1;
  }
  // showMode turns Idle away, so it gets a copy with the mode replaced; the other arguments carry
  // over.
  Arguments fullscreen = arguments;
  fullscreen.mode = Mode::Fullscreen;
  return runIdleCycle({
      .waitUntilIdle = [&] { return watch->wait(stopFd); },
      .showUntilInput =
          [&] {
            // Each round reads the monitors and the backing scale again and sets up a new loop.
            const std::optional<LoopOutcome> outcome = showMode(fullscreen, connection, makeView, stopFd);
            if (!outcome) return StepEnd::Failed;
            // Windows destroyed under the rain end this run as input would.
            return *outcome == LoopOutcome::Stopped ? StepEnd::Stopped : StepEnd::Done;
          },
  });
}

}  // namespace

// Returns 2 for a mode without windows and 1 when the windows cannot be had. Outside idle mode, 0
// means the loop ran, whatever its outcome, as only the optional's presence is tested.
int runDisplayMode(const Arguments& arguments, XConnection& connection, const ViewFactory& makeView, int stopFd) {
  if (arguments.mode == Mode::Idle) return runIdleMode(arguments, connection, makeView, stopFd);
  const bool runnable = arguments.mode == Mode::Window || arguments.mode == Mode::Preview ||
                        arguments.mode == Mode::Fullscreen || arguments.mode == Mode::Embedded ||
                        arguments.mode == Mode::Root || arguments.mode == Mode::Background;
  if (!runnable) return 2;
  return showMode(arguments, connection, makeView, stopFd) ? 0 : 1;
}

}  // namespace app
