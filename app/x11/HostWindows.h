#pragma once
// The windows the host makes for its views: a normal window, the preview, and the override-
// redirect windows of the full-screen mode, all black until the first frame, with a visual the
// presenter takes. Also the `f` key's full-screen toggle of a normal window.
#include <string>

#include "app/x11/Monitors.h"
#include "app/x11/XConnection.h"

typedef union _XEvent XEvent;

namespace app {

enum class WindowStyle {
  Normal,      // keys, close button, resizable
  Fullscreen,  // override-redirect over one monitor, no cursor, keys, buttons and motion
};

// Mapped and raised; 0 when no suitable visual exists.
XID createHostWindow(XConnection& connection, PixelRect geometry, WindowStyle style, const std::string& title);

// The window manager's close button on one of our windows.
bool isCloseRequest(XConnection& connection, const XEvent& event);

// Full screen on and off for a normal window: through the window manager's _NET_WM_STATE when
// one runs, else by moving the window over its monitor and back.
class FullscreenToggle {
 public:
  void toggle(XConnection& connection, XID window);
  bool active() const { return active_; }

 private:
  bool active_ = false;
  PixelRect saved_{};
};

// Keyboard and pointer to our full-screen windows, so any key or motion reaches us. False while
// the windows are not viewable yet or another client holds a grab.
bool grabInput(XConnection& connection, XID window);

}  // namespace app
