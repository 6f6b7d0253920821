#include "app/WaylandModes.h"

#include <algorithm>
#include <cstdio>

#include "app/wayland/WaylandLoop.h"
#include "app/wayland/WaylandScreen.h"

namespace app {

namespace {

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
      const WaylandRole::Kind kind = background ? WaylandRole::Kind::Background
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
    case Mode::Embedded:
      std::fprintf(stderr, "glyphfall: --window-id needs an X display; Wayland has no windows of other programs to draw into\n");
      return 1;
    case Mode::Configure:
    case Mode::Headless:
    case Mode::ListDevices:
    case Mode::Help:
    case Mode::Version:
      break;
  }
  return 2;
}

}  // namespace app
