#include "app/WaylandModes.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/events/IdleCycle.h"
#include "app/events/StopSignals.h"
#include "app/wayland/WaylandIdleWatch.h"
#include "app/wayland/WaylandLoop.h"
#include "app/wayland/WaylandScreen.h"

namespace app {

namespace {

// Full screen whenever the user has been idle the time asked; the compositor's idle inhibitors
// hold its notice back.
int runWaylandIdle(const Arguments& arguments, WaylandConnection& connection, const ViewFactory& makeView, int stopFd) {
  std::string error;
  const std::unique_ptr<WaylandIdleWatch> watch = WaylandIdleWatch::create(connection, arguments.idleSeconds, error);
  if (!watch) {
    std::fprintf(stderr, "glyphfall: %s\n", error.c_str());
    return 1;
  }
  Arguments fullscreen = arguments;
  fullscreen.mode = Mode::Fullscreen;
  return runIdleCycle({
      .waitUntilIdle = [&] { return watch->wait(stopFd); },
      .showUntilInput =
          [&] {
            // The full-screen loop ends the same way on input and on a stop: the descriptor tells.
            if (runWaylandMode(fullscreen, connection, makeView, stopFd) != 0) return StepEnd::Failed;
            return stopRequested(stopFd) ? StepEnd::Stopped : StepEnd::Done;
          },
  });
}

// The preview's size in surface units, as on X11 in points.
constexpr int kPreviewWidth = 320, kPreviewHeight = 200;

}  // namespace

int runWaylandMode(const Arguments& arguments, WaylandConnection& connection, const ViewFactory& makeView, int stopFd) {
  auto waker = std::make_shared<Waker>();
  switch (arguments.mode) {
    case Mode::Window:
    case Mode::Preview: {
      // Wayland places windows itself: of -geometry only the size counts, in surface units.
      const bool preview = arguments.mode == Mode::Preview;
      WaylandRole role{.preview = preview};
      if (preview) role.width = kPreviewWidth, role.height = kPreviewHeight;
      if (arguments.geometry.width) role.width = static_cast<int>(*arguments.geometry.width);
      if (arguments.geometry.height) role.height = static_cast<int>(*arguments.geometry.height);
      WaylandLoop loop(connection, waker, WaylandInputPolicy::Window, stopFd, false);
      loop.add(std::make_unique<WaylandScreen>(connection, makeView, role, waker));
      return loop.run();
    }
    case Mode::Fullscreen:
    case Mode::Background:
    case Mode::Root: {
      const bool background = arguments.mode != Mode::Fullscreen;
      if (background && connection.layerShell() == nullptr) {
        std::fprintf(stderr, "glyphfall: %s on Wayland needs a compositor with layer-shell; this one has none\n",
                     arguments.mode == Mode::Root ? "--root" : "--background");
        return 1;
      }
      const WaylandRole::Kind kind = background                ? WaylandRole::Kind::Background
                                     : connection.layerShell() ? WaylandRole::Kind::Overlay
                                                               : WaylandRole::Kind::Fullscreen;
      WaylandLoop loop(connection, waker, background ? WaylandInputPolicy::Passive : WaylandInputPolicy::Fullscreen,
                       stopFd, true);
      auto show = [&](const WaylandOutput& output) {
        loop.add(std::make_unique<WaylandScreen>(connection, makeView, WaylandRole{kind, &output}, waker));
      };
      for (const WaylandOutput* output : connection.outputs()) show(*output);
      // Outputs that come later get a view; one that goes takes its view along.
      connection.onOutputs(show, [&](const WaylandOutput& output) {
        for (const auto& screen : loop.screens())
          if (screen->role().output == &output) screen->retire();
      });
      const int status = loop.run();
      connection.onOutputs(nullptr, nullptr);
      return status;
    }
    case Mode::Idle: return runWaylandIdle(arguments, connection, makeView, stopFd);
    case Mode::Embedded:
      std::fprintf(
          stderr, "glyphfall: --window-id needs an X display; Wayland has no windows of other programs to draw into\n");
      return 1;
    case Mode::Configure:
    case Mode::Headless:
    case Mode::ListDevices:
    case Mode::Help:
    case Mode::Version: break;
  }
  return 2;
}

}  // namespace app
