#pragma once
// The modes that show views on an X display: a window, the preview, full screen on every
// monitor, and drawing into a given window or the root window.
#include "app/Arguments.h"
#include "app/view/ViewFactory.h"
#include "app/x11/XConnection.h"

namespace app {

// Runs `arguments.mode` (Window, Preview, Fullscreen, Embedded or Root) until the user quits,
// `stopFd` becomes readable or every window is gone; yields the exit status.
int runDisplayMode(const Arguments& arguments, XConnection& connection, const ViewFactory& makeView, int stopFd);

}  // namespace app
