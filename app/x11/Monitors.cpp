/*
 * Turns what XRandR reports into rectangles inside the screen, and compares two such lists when
 * monitors change. listNamedMonitors tries XRandR's monitors, then active CRTCs, and passes the
 * result through usableNamedMonitors, which supplies the whole screen if nothing is left.
 * planMonitors makes no X calls and pairs old entries with new ones by index.
 */
#include "app/x11/Monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "app/x11/XConnection.h"

namespace app {

std::vector<NamedMonitor> usableNamedMonitors(std::vector<NamedMonitor> monitors, PixelRect screen) {
  std::vector<NamedMonitor> result;
  for (const NamedMonitor& m : monitors) {
    // On a 1920 wide screen, a monitor at x=1800 and 400 wide is cut to 1800 to 1920, width 120.
    const int left = std::max(m.rect.x, screen.x), top = std::max(m.rect.y, screen.y);
    const int right = std::min(m.rect.x + m.rect.width, screen.x + screen.width);
    const int bottom = std::min(m.rect.y + m.rect.height, screen.y + screen.height);
    if (right <= left || bottom <= top) continue;
    const PixelRect cut{left, top, right - left, bottom - top};
    // Compared after cutting, so monitors that differ just outside the screen merge as well; the
    // first one's name is kept.
    if (std::none_of(result.begin(), result.end(), [&](const NamedMonitor& r) { return r.rect == cut; }))
      result.push_back({m.name, cut});
  }
  if (result.empty()) result.push_back({0, screen});
  return result;
}

std::vector<PixelRect> usableMonitors(std::vector<PixelRect> monitors, PixelRect screen) {
  std::vector<NamedMonitor> named;
  for (const PixelRect& m : monitors) named.push_back({0, m});
  std::vector<PixelRect> result;
  for (const NamedMonitor& m : usableNamedMonitors(std::move(named), screen)) result.push_back(m.rect);
  return result;
}

std::vector<NamedMonitor> listNamedMonitors(XConnection& connection) {
  Display* display = connection.display();
  const int screen = connection.screen();
  // Xlib's stored size, current after a resize once XRRUpdateConfiguration has run, as ScreenLoop
  // does before calling its monitor handler.
  const PixelRect whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  std::vector<NamedMonitor> found;

  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)) {
    // XRRGetMonitors needs version 1.5 of the extension; 1.3 is enough for the CRTC query below.
    if (major > 1 || (major == 1 && minor >= 5)) {
      int count = 0;
      if (XRRMonitorInfo* monitors = XRRGetMonitors(display, connection.root(), True, &count)) {
        for (int i = 0; i < count; ++i)
          found.push_back({monitors[i].name, {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}});
        XRRFreeMonitors(monitors);
      }
    }
    if (found.empty() && (major > 1 || (major == 1 && minor >= 3))) {
      if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection.root())) {
        for (int i = 0; i < resources->ncrtc; ++i) {
          XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
          if (crtc == nullptr) continue;
          if (crtc->mode != None && crtc->noutput > 0)
            found.push_back({resources->crtcs[i],
                             {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)}});
          XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(resources);
      }
    }
  }
  return usableNamedMonitors(std::move(found), whole);
}

std::vector<PixelRect> listMonitors(XConnection& connection) {
  std::vector<PixelRect> result;
  for (const NamedMonitor& m : listNamedMonitors(connection)) result.push_back(m.rect);
  return result;
}

// Each index is paired at most once, so an old entry ends in kept or removed and a new one in kept
// or added. With 7 at x=0 and 9 at x=1920 shown, and now 9 alone at x=0 in the same size, the name
// pass keeps {1, 0} and entry 0 is removed; by rectangle alone, 7's view would have stayed
// instead.
MonitorPlan planMonitors(const std::vector<NamedMonitor>& shown, const std::vector<NamedMonitor>& now) {
  MonitorPlan plan;
  std::vector<bool> oldTaken(shown.size(), false), newTaken(now.size(), false);
  auto match = [&](auto same) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (oldTaken[i]) continue;
      for (std::size_t j = 0; j < now.size(); ++j)
        if (!newTaken[j] && same(shown[i], now[j])) {
          plan.kept.push_back({i, j});
          oldTaken[i] = newTaken[j] = true;
          break;
        }
    }
  };
  // Names first, so a monitor that moved onto another's old place still keeps its own view.
  match([](const NamedMonitor& a, const NamedMonitor& b) { return a.name != 0 && a.name == b.name; });
  // Also pairs a monitor that has a new name but the same rectangle, so its view stays.
  match([](const NamedMonitor& a, const NamedMonitor& b) { return a.rect == b.rect; });
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (!oldTaken[i]) plan.removed.push_back(i);
  for (std::size_t j = 0; j < now.size(); ++j)
    if (!newTaken[j]) plan.added.push_back(j);
  return plan;
}

}  // namespace app
