#include "app/x11/Monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "app/x11/XConnection.h"

namespace app {

std::vector<PixelRect> usableMonitors(std::vector<PixelRect> monitors, PixelRect screen) {
  std::vector<PixelRect> result;
  for (PixelRect m : monitors) {
    const int left = std::max(m.x, screen.x), top = std::max(m.y, screen.y);
    const int right = std::min(m.x + m.width, screen.x + screen.width);
    const int bottom = std::min(m.y + m.height, screen.y + screen.height);
    if (right <= left || bottom <= top) continue;
    const PixelRect cut{left, top, right - left, bottom - top};
    if (std::find(result.begin(), result.end(), cut) == result.end()) result.push_back(cut);
  }
  if (result.empty()) result.push_back(screen);
  return result;
}

std::vector<PixelRect> listMonitors(XConnection& connection) {
  Display* display = connection.display();
  const int screen = connection.screen();
  const PixelRect whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  std::vector<PixelRect> found;

  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)) {
    if (major > 1 || (major == 1 && minor >= 5)) {
      int count = 0;
      if (XRRMonitorInfo* monitors = XRRGetMonitors(display, connection.root(), True, &count)) {
        for (int i = 0; i < count; ++i)
          found.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
        XRRFreeMonitors(monitors);
      }
    }
    if (found.empty() && (major > 1 || (major == 1 && minor >= 3))) {
      if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection.root())) {
        for (int i = 0; i < resources->ncrtc; ++i) {
          XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
          if (crtc == nullptr) continue;
          if (crtc->mode != None && crtc->noutput > 0)
            found.push_back({crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)});
          XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(resources);
      }
    }
  }
  return usableMonitors(std::move(found), whole);
}

}  // namespace app
