#include "app/x11/MonitorScreens.h"

#include <X11/Xlib.h>

#include <algorithm>

namespace app {

MonitorScreens::MonitorScreens(XConnection& connection, ScreenLoop& loop, MakeScreen makeScreen)
    : connection_(connection), loop_(loop), makeScreen_(std::move(makeScreen)) {}

bool MonitorScreens::showAll() {
  // Listening before listing: a monitor that came between the two would go unseen until the next
  // change, and making the first views under load takes long enough for one to come.
  loop_.onMonitorsChanged([this] { follow(); });
  for (const NamedMonitor& monitor : listNamedMonitors(connection_))
    if (!show(monitor)) return false;
  return true;
}

bool MonitorScreens::show(const NamedMonitor& monitor) {
  auto screen = makeScreen_(monitor.rect);
  if (!screen) return false;
  shown_.push_back({screen->window(), monitor});
  loop_.add(std::move(screen));
  return true;
}

void MonitorScreens::follow() {
  ViewScreen* byWindow = nullptr;
  auto find = [&](XID window) {
    byWindow = nullptr;
    for (const auto& screen : loop_.screens())
      if (screen->window() == window && !screen->ended()) byWindow = screen.get();
    return byWindow;
  };
  // Screens whose window was destroyed under us are no longer shown anywhere.
  std::erase_if(shown_, [&](const Shown& s) { return find(s.window) == nullptr; });

  std::vector<NamedMonitor> before;
  for (const Shown& s : shown_) before.push_back(s.monitor);
  const std::vector<NamedMonitor> now = listNamedMonitors(connection_);
  const MonitorPlan plan = planMonitors(before, now);

  std::vector<Shown> kept;
  for (const MonitorPlan::Kept& k : plan.kept) {
    Shown s = shown_[k.from];
    const PixelRect& r = now[k.to].rect;
    if (s.monitor.rect != r)
      XMoveResizeWindow(connection_.display(), s.window, r.x, r.y, static_cast<unsigned>(r.width),
                        static_cast<unsigned>(r.height));
    s.monitor = now[k.to];
    kept.push_back(s);
  }
  for (std::size_t i : plan.removed)
    if (ViewScreen* screen = find(shown_[i].window)) screen->retire();
  shown_ = std::move(kept);
  // A monitor whose screen cannot be made stays without one; the others go on.
  for (std::size_t j : plan.added) show(now[j]);
}

}  // namespace app
