#pragma once
// The full-screen mode's screens, one per monitor, following the monitors while the loop runs:
// a monitor that comes gets a screen of its own, one that goes loses its screen, and one that
// moves or changes its mode or scale takes its screen along (the view resizes with the window).
#include <functional>
#include <memory>
#include <vector>

#include "app/x11/Monitors.h"
#include "app/x11/ScreenLoop.h"
#include "app/x11/ViewScreen.h"
#include "app/x11/XConnection.h"

namespace app {

class MonitorScreens {
 public:
  // A screen in a window of its own over the monitor; none when it cannot be made.
  using MakeScreen = std::function<std::unique_ptr<ViewScreen>(const PixelRect& monitor)>;

  MonitorScreens(XConnection& connection, ScreenLoop& loop, MakeScreen makeScreen);
  MonitorScreens(const MonitorScreens&) = delete;
  MonitorScreens& operator=(const MonitorScreens&) = delete;

  // A screen for every monitor there is now, added to the loop; false when one failed.
  bool showAll();
  // Brings the screens in line with the monitors there are now; installed as the loop's
  // monitor handler by showAll().
  void follow();

 private:
  bool show(const NamedMonitor& monitor);

  struct Shown {
    XID window;
    NamedMonitor monitor;
  };
  XConnection& connection_;  // Not owned: the connection outlives the mode.
  ScreenLoop& loop_;         // Not owned: the loop outlives this, which only lives during run().
  MakeScreen makeScreen_;
  std::vector<Shown> shown_;
};

}  // namespace app
