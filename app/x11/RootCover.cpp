#include "app/x11/RootCover.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <utility>

namespace app {

namespace {

bool areaCovered(std::span<const PixelRect> rectangles, const PixelRect& area) {
  const int left = area.x, top = area.y, right = area.x + area.width, bottom = area.y + area.height;
  if (right <= left || bottom <= top) return true;
  // The usual case, one full-screen window, needs no sweep.
  for (const PixelRect& r : rectangles)
    if (r.x <= left && r.y <= top && r.x + r.width >= right && r.y + r.height >= bottom) return true;

  // Between two neighbouring vertical edges every rectangle either spans the whole slab or none
  // of it, so each slab is one question about the rectangles' spans in y.
  std::vector<int> edges{left, right};
  for (const PixelRect& r : rectangles) {
    if (r.x > left && r.x < right) edges.push_back(r.x);
    if (r.x + r.width > left && r.x + r.width < right) edges.push_back(r.x + r.width);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<std::pair<int, int>> spans;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    spans.clear();
    for (const PixelRect& r : rectangles)
      if (r.width > 0 && r.height > 0 && r.x <= edges[i] && r.x + r.width >= edges[i + 1])
        spans.emplace_back(std::max(r.y, top), std::min(r.y + r.height, bottom));
    std::sort(spans.begin(), spans.end());
    int reached = top;
    for (const auto& [from, to] : spans) {
      if (from > reached) break;
      reached = std::max(reached, to);
    }
    if (reached < bottom) return false;
  }
  return true;
}

PixelRect outerRect(int x, int y, int width, int height, int border) {
  return {x, y, width + 2 * border, height + 2 * border};
}

}  // namespace

bool rectanglesCover(std::span<const PixelRect> rectangles, std::span<const PixelRect> areas) {
  return std::all_of(areas.begin(), areas.end(), [&](const PixelRect& area) { return areaCovered(rectangles, area); });
}

RootCover::RootCover(XConnection& connection) : connection_(connection) {
  Display* display = connection_.display();
  const XID root = connection_.root();
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  // Selected before the children are listed, so no change between the two goes unseen.
  XSelectInput(display, root, attributes.your_event_mask | SubstructureNotifyMask);
  ::Window rootReturn = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      Child child;
      if (query(children[i], child)) children_.push_back(child);
    }
    if (children != nullptr) XFree(children);
  }
  followMonitors();
}

bool RootCover::query(XID window, Child& child) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(connection_.display(), window, &a)) {
    // Gone before we asked: its DestroyNotify follows, and the error says nothing to the user.
    std::erase_if(connection_.errors(), [&](const XErrorRecord& e) { return e.resource == window; });
    return false;
  }
  child.window = window;
  child.rect = outerRect(a.x, a.y, a.width, a.height, a.border_width);
  child.mapped = a.map_state != IsUnmapped;
  child.opaque = a.c_class == InputOutput;
  return true;
}

RootCover::Child* RootCover::find(XID window) {
  const auto found =
      std::find_if(children_.begin(), children_.end(), [&](const Child& c) { return c.window == window; });
  return found == children_.end() ? nullptr : &*found;
}

void RootCover::remove(XID window) {
  std::erase_if(children_, [&](const Child& c) { return c.window == window; });
}

void RootCover::followMonitors() {
  monitors_ = listMonitors(connection_);
  recompute();
}

bool RootCover::handleEvent(const XEvent& event) {
  const XID root = connection_.root();
  // Substructure events name the root as the window they were reported on, the child apart.
  switch (event.type) {
    case CreateNotify: {
      const XCreateWindowEvent& e = event.xcreatewindow;
      if (e.parent != root || e.window == root) return false;
      // The class is not in the event; a window destroyed at once is simply not kept.
      Child child;
      if (find(e.window) == nullptr && query(e.window, child)) children_.push_back(child);
      break;
    }
    case DestroyNotify:
      if (event.xdestroywindow.event != root || event.xdestroywindow.window == root) return false;
      remove(event.xdestroywindow.window);
      break;
    case MapNotify:
      if (event.xmap.event != root || event.xmap.window == root) return false;
      if (Child* child = find(event.xmap.window)) child->mapped = true;
      break;
    case UnmapNotify:
      if (event.xunmap.event != root || event.xunmap.window == root) return false;
      if (Child* child = find(event.xunmap.window)) child->mapped = false;
      break;
    case ConfigureNotify: {
      const XConfigureEvent& e = event.xconfigure;
      if (e.event != root || e.window == root) return false;
      if (Child* child = find(e.window)) child->rect = outerRect(e.x, e.y, e.width, e.height, e.border_width);
      break;
    }
    case GravityNotify:
      if (event.xgravity.event != root || event.xgravity.window == root) return false;
      if (Child* child = find(event.xgravity.window)) {
        child->rect.x = event.xgravity.x;
        child->rect.y = event.xgravity.y;
      }
      break;
    case ReparentNotify: {
      const XReparentEvent& e = event.xreparent;
      if (e.event != root || e.window == root) return false;
      // A window manager takes a new window into its frame, or gives one back at its end.
      remove(e.window);
      Child child;
      if (e.parent == root && query(e.window, child)) children_.push_back(child);
      break;
    }
    case CirculateNotify:
      // The stacking order among the children does not change what they cover together.
      return event.xcirculate.event == root && event.xcirculate.window != root;
    default: return false;
  }
  recompute();
  return true;
}

void RootCover::recompute() {
  shown_.clear();
  for (const Child& child : children_)
    if (child.mapped && child.opaque) shown_.push_back(child.rect);
  covered_ = rectanglesCover(shown_, monitors_);
}

}  // namespace app
