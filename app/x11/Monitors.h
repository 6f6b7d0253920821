#pragma once
// The monitors of the screen, in root-window pixels: XRandR's monitors (which also cover
// monitors set up by hand with xrandr --setmonitor), else its active CRTCs, else the whole
// screen. Also how a full-screen mode's views follow when the monitors change.
#include <cstddef>
#include <vector>

namespace app {

class XConnection;

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A monitor and what names it across changes: XRandR's monitor name (an atom) or, for a CRTC,
// its id; 0 for the whole-screen stand-in.
struct NamedMonitor {
  unsigned long name = 0;
  PixelRect rect;
  friend bool operator==(const NamedMonitor&, const NamedMonitor&) = default;
};

// Never empty on a working connection.
std::vector<NamedMonitor> listNamedMonitors(XConnection& connection);
std::vector<PixelRect> listMonitors(XConnection& connection);

// Cuts each rectangle to the screen, drops empty ones and exact duplicates (mirrored outputs),
// and falls back to the screen when nothing is left.
std::vector<NamedMonitor> usableNamedMonitors(std::vector<NamedMonitor> monitors, PixelRect screen);
std::vector<PixelRect> usableMonitors(std::vector<PixelRect> monitors, PixelRect screen);

// From the monitors views are shown on to the monitors there are now: a monitor keeps its view
// when its name is still there (moved or resized, the view follows) or, unnamed, its rectangle;
// the others' views go, and each new monitor gets one.
struct MonitorPlan {
  struct Kept {
    std::size_t from, to;  // indices into the old and the new list
  };
  std::vector<Kept> kept;
  std::vector<std::size_t> removed;  // into the old list
  std::vector<std::size_t> added;    // into the new list
};
MonitorPlan planMonitors(const std::vector<NamedMonitor>& shown, const std::vector<NamedMonitor>& now);

}  // namespace app
