#pragma once
// The modes that show views on an X display: a window, the preview, full screen on every
// monitor, drawing into a given window or the root window, and full screen when idle.
#include "app/Arguments.h"
#include "app/view/ViewFactory.h"
#include "app/x11/XConnection.h"

namespace app {

// Runs `arguments.mode` (Window, Preview, Fullscreen, Embedded or Root) until the user quits,
// `stopFd` becomes readable or every window is gone; Idle until `stopFd` becomes readable.
// Yields the exit status.
int runDisplayMode(const Arguments& arguments, XConnection& connection, const ViewFactory& makeView, int stopFd);

}  // namespace app
