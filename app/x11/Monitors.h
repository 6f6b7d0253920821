#pragma once
// The monitors of the screen, in root-window pixels: XRandR's monitors (which also cover
// monitors set up by hand with xrandr --setmonitor), else its active CRTCs, else the whole
// screen.
#include <vector>

namespace app {

class XConnection;

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Never empty on a working connection.
std::vector<PixelRect> listMonitors(XConnection& connection);

// Cuts each rectangle to the screen, drops empty ones and exact duplicates (mirrored outputs),
// and falls back to the screen when nothing is left.
std::vector<PixelRect> usableMonitors(std::vector<PixelRect> monitors, PixelRect screen);

}  // namespace app
