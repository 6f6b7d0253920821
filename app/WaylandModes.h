#pragma once
// The modes that show views on a Wayland compositor: a window, full screen on every output (a
// layer surface over everything, or full-screen toplevels where the compositor has no
// layer-shell), the background layer of every output, and full screen when idle.
#include "app/Arguments.h"
#include "app/view/ViewFactory.h"
#include "app/wayland/WaylandConnection.h"

namespace app {

// Runs `arguments.mode` (Window, Preview, Fullscreen, Background or Root) until the user quits,
// `stopFd` becomes readable or the window is gone; Idle until `stopFd` becomes readable.
// Yields the exit status. Modes Wayland has no place for (drawing into another program's
// window) yield 1 with a line saying so.
int runWaylandMode(const Arguments& arguments, WaylandConnection& connection, const ViewFactory& makeView, int stopFd);

}  // namespace app
