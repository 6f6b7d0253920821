#pragma once
// Whether other clients' windows hide the whole root window. The server sends the root window no
// VisibilityNotify when its children cover it, so this follows the root's children from their
// SubstructureNotify events: each mapped InputOutput child hides its rectangle (border included),
// and the root counts as hidden while those rectangles together span every monitor.
// Not followed: a shaped window counts as its bounding rectangle, a translucent one (under a
// compositor) as opaque.
#include <span>
#include <vector>

#include "app/x11/Monitors.h"
#include "app/x11/XConnection.h"

typedef union _XEvent XEvent;

namespace app {

// Whether the rectangles together leave no pixel of any of `areas` uncovered.
bool rectanglesCover(std::span<const PixelRect> rectangles, std::span<const PixelRect> areas);

class RootCover {
 public:
  // Asks for the root's SubstructureNotify events (the client's other events there stay) and
  // lists the children it has now.
  explicit RootCover(XConnection& connection);
  RootCover(const RootCover&) = delete;
  RootCover& operator=(const RootCover&) = delete;

  // An event about a child of the root (made, destroyed, mapped, moved, reparented): true when it
  // was one; the root's own events are left to the caller.
  bool handleEvent(const XEvent& event);
  // After the root's size changed: the monitors are listed again.
  void followMonitors();
  bool covered() const { return covered_; }

 private:
  struct Child {
    XID window = 0;
    PixelRect rect;
    bool mapped = false;
    // InputOnly windows hide nothing.
    bool opaque = true;
  };

  // Asks the server for a child's geometry, class and map state; false when it is gone.
  bool query(XID window, Child& child);
  Child* find(XID window);
  void remove(XID window);
  void recompute();

  XConnection& connection_;  // Not owned: the connection outlives the screen this serves.
  std::vector<Child> children_;
  std::vector<PixelRect> monitors_;
  std::vector<PixelRect> shown_;  // the mapped opaque children's rectangles, kept for its memory
  bool covered_ = false;
};

}  // namespace app
