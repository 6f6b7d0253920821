#pragma once
// Looking at a test's X server from the outside: finding windows, reading their pixels, sending
// keys. Uses its own connection, as another client would.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testing_app {

// The probe looks at other clients' windows, which may go between two requests (a saver
// window unmapped, a view replaced): such a look fails and the caller sees nothing, where
// Xlib's default handler would end the test process. Other errors stay fatal.
inline int ignoreVanishedWindows(Display* display, XErrorEvent* event) {
  if (event->error_code == BadWindow || event->error_code == BadDrawable || event->error_code == BadMatch) return 0;
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "X error on the probe's connection: %s (request %d)\n", text, event->request_code);
  std::abort();
}
inline const bool probeHandlerInstalled = (XSetErrorHandler(&ignoreVanishedWindows), true);

inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct WindowInfo {
  ::Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool overrideRedirect = false;
  bool viewable = false;
  std::string name;
};

// _NET_WM_NAME (UTF-8) when set, as GTK sets it, else WM_NAME.
inline std::string windowName(Display* display, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 8)
    name.assign(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  if (!name.empty()) return name;
  char* fetched = nullptr;
  if (XFetchName(display, window, &fetched) && fetched != nullptr) {
    name = fetched;
    XFree(fetched);
  }
  return name;
}

// The root's mapped children, top-level windows of every client.
inline std::vector<WindowInfo> topLevelWindows(Display* display) {
  // XQueryTree lists children from bottom to top, so later entries are stacked above earlier ones.
  std::vector<WindowInfo> found;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, children[i], &a)) continue;
    WindowInfo info{children[i], a.x, a.y, a.width, a.height, a.override_redirect != 0, a.map_state == IsViewable, {}};
    info.name = windowName(display, children[i]);
    if (info.viewable) found.push_back(info);
  }
  if (children != nullptr) XFree(children);
  return found;
}

inline std::vector<WindowInfo> windowsNamed(Display* display, const std::string& name) {
  std::vector<WindowInfo> all = topLevelWindows(display), named;
  for (const WindowInfo& w : all)
    if (w.name == name) named.push_back(w);
  return named;
}

struct PixelCensus {
  long green = 0;  // the painting view's or the rain's: green well above red and blue
  long black = 0;
  long other = 0;
  // Gives 0, the same as a black pixel, when no image was taken. XGetPixel checks no bounds, so x
  // and y must lie inside the image.
  unsigned long at(int x, int y) const { return image ? XGetPixel(image.get(), x, y) : 0; }
  std::shared_ptr<XImage> image;
};

inline PixelCensus census(Display* display, ::Window window) {
  PixelCensus c;
  XWindowAttributes a{};
  // XGetImage fails with BadMatch on a window that is not viewable; such a window yields zero
  // counts and no image.
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) return c;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return c;
  c.image.reset(image, [](XImage* i) { XDestroyImage(i); });
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
                b = static_cast<int>(p & 0xff);
      // Green must exceed 40 and be more than twice each other channel: (20, 41, 20) is green,
      // (50, 100, 0) is other.
      if (r == 0 && g == 0 && b == 0)
        ++c.black;
      else if (g > 40 && g > 2 * r && g > 2 * b)
        ++c.green;
      else
        ++c.other;
    }
  return c;
}

inline void sendKey(Display* display, ::Window window, KeySym keysym) {
  XEvent event{};
  event.xkey.type = KeyPress;
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(display, keysym);
  // With propagation on, the event climbs to an ancestor if no client selected key presses on
  // `window`. No modifier state is set and no release follows.
  XSendEvent(display, window, True, KeyPressMask, &event);
  // Xlib buffers requests; without the flush the key could sit unsent while the test waits for its
  // effect.
  XFlush(display);
}

}  // namespace testing_app
