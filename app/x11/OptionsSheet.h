#pragma once
// Presenting a view's options window (GTK 4, on its own display connection): over the running
// rain, or alone as a modal window with a loop of its own.
#include <string>

#include "host/ScreenSaverView.h"

namespace app {

// Shows the view's options window over the X window `parent` (a transient window, so a window
// manager keeps it above the rain) and returns at once; the run loop's GLib dispatch drives it,
// and "OK" applies the settings to the running view. False when the view has none or GTK
// cannot open a display.
bool showOptionsSheet(host::ScreenSaverView& view, unsigned long parent);

// The same over a Wayland toplevel another client exported (xdg-foreign): `exportedHandle` is
// the compositor's handle for it, empty for none (the window is then on its own).
bool showOptionsSheetOverExported(host::ScreenSaverView& view, const std::string& exportedHandle);

// Shows the options window and runs GLib's loop until the window closes or `quitFd` (the stop
// signals) becomes readable. False when there was no window to show.
bool runOptionsModal(host::ScreenSaverView& view, int quitFd);

}  // namespace app
