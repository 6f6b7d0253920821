/*
 * Creates and steers top-level X11 windows through plain Xlib calls. createHostWindow() picks a
 * visual, creates the window, sets its properties and maps it last, so that a window manager finds
 * title, class and protocols in place when it first sees the window. The style decides who is in
 * charge: a normal window is left to the window manager and can be toggled to full screen, while
 * an override-redirect one bypasses it and gets its keys and motion through grabInput().
 */
#include "app/x11/HostWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace app {

namespace {

Atom atom(XConnection& connection, const char* name) { return XInternAtom(connection.display(), name, False); }

// Accepts only TrueColor visuals whose pixels read as 0xRRGGBB, at depth 24 or 32. The default
// visual is tried first; the match for depth 24 is checked again because XMatchVisualInfo does not
// look at the colour masks. False leaves no usable visual in `info`.
bool findVisual(XConnection& connection, XVisualInfo& info) {
  Display* display = connection.display();
  const int screen = connection.screen();
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  auto suits = [](const Visual* v, int d) {
    return v->c_class == TrueColor && (d == 24 || d == 32) && v->red_mask == 0xff0000 && v->green_mask == 0xff00 &&
           v->blue_mask == 0xff;
  };
  if (suits(visual, depth)) {
    info.visual = visual;
    info.depth = depth;
    return true;
  }
  return XMatchVisualInfo(display, screen, 24, TrueColor, &info) && suits(info.visual, info.depth);
}

Cursor blankCursor(XConnection& connection, XID window) {
  Display* display = connection.display();
  static const char bits[1] = {0};
  // The one bit is clear and the bitmap serves as shape and mask alike, so the cursor paints no
  // pixel.
  Pixmap pixmap = XCreateBitmapFromData(display, window, bits, 1, 1);
  XColor black{};
  Cursor cursor = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
  XFreePixmap(display, pixmap);
  return cursor;
}

void setTitleAndClass(XConnection& connection, XID window, const std::string& title) {
  Display* display = connection.display();
  XStoreName(display, window, title.c_str());
  XChangeProperty(display, window, atom(connection, "_NET_WM_NAME"), atom(connection, "UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // XClassHint takes non-const pointers, hence writable arrays instead of literals.
  char name[] = "glyphfall";
  char className[] = "Glyphfall";
  XClassHint hint{name, className};
  XSetClassHint(display, window, &hint);
  // Xlib reads format 32 data as an array of long, even where long has 64 bits, so the pid must be
  // widened first.
  const long pid = getpid();
  XChangeProperty(display, window, atom(connection, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
}

// The window manager's check window, when an EWMH window manager runs.
bool windowManagerRuns(XConnection& connection) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(connection.display(), connection.root(), atom(connection, "_NET_SUPPORTING_WM_CHECK"), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data);
  // A missing property also returns Success, with type None, so the status alone proves nothing.
  const bool found = status == Success && type == XA_WINDOW && count == 1 && data != nullptr;
  if (data != nullptr) XFree(data);
  return found;
}

}  // namespace

XID createHostWindow(XConnection& connection, PixelRect geometry, WindowStyle style, const std::string& title) {
  XVisualInfo info{};
  if (!findVisual(connection, info)) return 0;
  Display* display = connection.display();

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0;
  // With a visual or depth unlike the root's, an inherited border or colormap would make
  // XCreateWindow fail with BadMatch; both are therefore set explicitly.
  attributes.border_pixel = 0;
  attributes.colormap = XCreateColormap(display, connection.root(), info.visual, AllocNone);
  attributes.event_mask = KeyPressMask | StructureNotifyMask | ExposureMask | VisibilityChangeMask;
  unsigned long mask = CWBackPixel | CWBorderPixel | CWColormap | CWEventMask;
  if (style == WindowStyle::Fullscreen) {
    attributes.override_redirect = True;
    attributes.event_mask |= ButtonPressMask | PointerMotionMask;
    mask |= CWOverrideRedirect;
  }
  const XID window =
      XCreateWindow(display, connection.root(), geometry.x, geometry.y, static_cast<unsigned>(geometry.width),
                    static_cast<unsigned>(geometry.height), 0, info.depth, InputOutput, info.visual, mask, &attributes);
  if (window == 0) return 0;
  setTitleAndClass(connection, window, title);
  if (style == WindowStyle::Normal) {
    // By announcing this protocol the window gets a message on close; otherwise a window manager
    // would usually cut the whole connection.
    Atom deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSizeHints hints{};
    hints.flags = PPosition | PSize;
    hints.x = geometry.x;
    hints.y = geometry.y;
    hints.width = geometry.width;
    hints.height = geometry.height;
    XSetWMNormalHints(display, window, &hints);
  } else {
    const Cursor cursor = blankCursor(connection, window);
    XDefineCursor(display, window, cursor);
    // The server keeps the cursor as long as the window uses it, so our handle can go now.
    XFreeCursor(display, cursor);
  }
  XMapRaised(display, window);
  return window;
}

bool isCloseRequest(XConnection& connection, const XEvent& event) {
  return event.type == ClientMessage && event.xclient.format == 32 &&
         static_cast<Atom>(event.xclient.data.l[0]) == atom(connection, "WM_DELETE_WINDOW");
}

// With a window manager this only sends a request to the root window, and active_ flips without
// waiting for an answer. Without one it moves the window itself and keeps the old geometry in
// saved_ for the way back.
void FullscreenToggle::toggle(XConnection& connection, XID window) {
  Display* display = connection.display();
  if (windowManagerRuns(connection)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(connection, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // _NET_WM_STATE_TOGGLE
    event.xclient.data.l[1] = static_cast<long>(atom(connection, "_NET_WM_STATE_FULLSCREEN"));
    event.xclient.data.l[3] = 1;  // a normal application
    XSendEvent(display, connection.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    active_ = !active_;
    return;
  }

  // Without a window manager nothing else moves our window.
  if (active_) {
    XMoveResizeWindow(display, window, saved_.x, saved_.y, static_cast<unsigned>(saved_.width),
                      static_cast<unsigned>(saved_.height));
    active_ = false;
    return;
  }
  XWindowAttributes attributes{};
  // On failure active_ stays false, so the next toggle tries again to enter full screen.
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  // These coordinates are relative to the parent, which is the root here because no window manager
  // has reparented the window.
  saved_ = {attributes.x, attributes.y, attributes.width, attributes.height};
  // The centre picks the monitor: a window at x = 1800, 400 wide, has cx = 2000 and goes to a
  // monitor starting at 1920. If the centre lies on none, the first monitor is used.
  const int cx = attributes.x + attributes.width / 2, cy = attributes.y + attributes.height / 2;
  const std::vector<PixelRect> monitors = listMonitors(connection);
  PixelRect target = monitors.front();
  for (const PixelRect& m : monitors)
    if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) target = m;
  XMoveResizeWindow(display, window, target.x, target.y, static_cast<unsigned>(target.width),
                    static_cast<unsigned>(target.height));
  XRaiseWindow(display, window);
  active_ = true;
}

// Both grabs are tried even if the first fails, and one that succeeded is kept although the result
// is false. Calling again is fine, since a client may renew its own grab. Owner events are on, so
// our other windows still get their events as usual.
bool grabInput(XConnection& connection, XID window) {
  Display* display = connection.display();
  const int keyboard = XGrabKeyboard(display, window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  const int pointer = XGrabPointer(display, window, True, ButtonPressMask | PointerMotionMask, GrabModeAsync,
                                   GrabModeAsync, None, None, CurrentTime);
  return keyboard == GrabSuccess && pointer == GrabSuccess;
}

}  // namespace app
