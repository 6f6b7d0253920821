#include "app/x11/ViewScreen.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/present/FrameStats.h"
#include "app/view/FrameBudget.h"
#include "app/view/PixelGeometry.h"

namespace app {

namespace {

std::string hexId(XID id) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

}  // namespace

std::unique_ptr<ViewScreen> ViewScreen::create(XConnection& connection, std::unique_ptr<host::ScreenSaverView> view,
                                               XID window, bool ownsWindow, double scale, bool allowShm,
                                               std::shared_ptr<Waker> waker, std::string& error) {
  if (!view) {
    error = "the view could not be made";
    return nullptr;
  }
  XWindowAttributes attributes{};
  // A window id that names nothing fails here with BadWindow, which the error log takes.
  if (!XGetWindowAttributes(connection.display(), window, &attributes)) {
    error = "no window " + hexId(window);
    return nullptr;
  }
  std::unique_ptr<ViewScreen> screen(new ViewScreen(connection, std::move(view), window, ownsWindow, scale));
  screen->presenter_ = X11Presenter::create(connection, window, allowShm, std::move(waker));
  if (!screen->presenter_) {
    error = "window " + hexId(window) + " has a visual other than 24- or 32-bit TrueColor";
    return nullptr;
  }
  if (!ownsWindow) {
    // Our own event mask on a foreign window; its owner's stays as it was, and so does what
    // this client asked of it before.
    XSelectInput(connection.display(), window,
                 attributes.your_event_mask | StructureNotifyMask | ExposureMask | VisibilityChangeMask);
  }
  if (window == connection.root()) screen->rootCover_ = std::make_unique<RootCover>(connection);

  screen->viewable_ = attributes.map_state == IsViewable;
  screen->followSize(attributes.width, attributes.height);
  screen->driver_->attach(screen->presenter_->sink(), screen->presenter_->drawableMemory(),
                          {.display = connection.display(), .window = window});
  screen->followLayer();
  screen->driver_->start(Clock::now());
  return screen;
}

ViewScreen::ViewScreen(XConnection& connection, std::unique_ptr<host::ScreenSaverView> view, XID window,
                       bool ownsWindow, double scale)
    : connection_(connection),
      driver_(std::make_unique<ViewDriver>(std::move(view), scale)),
      window_(window),
      ownsWindow_(ownsWindow) {}

ViewScreen::~ViewScreen() {
  driver_.reset();
  presenter_.reset();
  if (ownsWindow_ && !windowGone_) XDestroyWindow(connection_.display(), window_);
}

ViewScreen::Clock::time_point ViewScreen::tick(Clock::time_point now) {
  if (ended_ || !drawing()) return Clock::time_point::max();
  if (!driver_->due(now)) return driver_->nextTick();
  followLayer();
  driver_->tick(now);
  return driver_->nextTick();
}

void ViewScreen::followLayer() {
  // The images are the window's only while no window surface of the device's shows the frames.
  presenter_->setLending(driver_->layer() != nullptr && !driver_->presentsToWindow());
}

void ViewScreen::followSize(int width, int height) {
  if (width == presenter_->width() && height == presenter_->height()) return;
  const std::string tooLarge = frameTooLarge(width, height);
  if (!tooLarge.empty()) {
    // Said once per change into the state; the view keeps its old, smaller size meanwhile.
    if (!tooLarge_)
      std::fprintf(stderr, "glyphfall: window %s: %s; drawing nothing\n", hexId(window_).c_str(), tooLarge.c_str());
    tooLarge_ = true;
    return;
  }
  tooLarge_ = false;
  presenter_->resize(width, height);
  driver_->setPixelSize(width, height);
}

void ViewScreen::present() {
  presenter_->present();
  if (const std::uint64_t shown = driver_->takeFramesShownInWindow(); shown > 0) framePresented(shown);
}

bool ViewScreen::handleEvent(const XEvent& event) {
  if (presenter_->handleCompletion(event)) return true;
  if (event.xany.window != window_) return false;
  // The root's children's events come to the root too, and are not the root's own.
  if (rootCover_ && rootCover_->handleEvent(event)) return true;
  switch (event.type) {
    case ConfigureNotify:
      followSize(event.xconfigure.width, event.xconfigure.height);
      if (rootCover_) rootCover_->followMonitors();
      return true;
    case Expose:
      if (event.xexpose.count == 0 && !ended_) presenter_->present(true);
      return true;
    case MapNotify: viewable_ = true; return true;
    case UnmapNotify: viewable_ = false; return true;
    case VisibilityNotify:
      // Only a viewable window has a visibility; becoming viewable under a mapped parent comes
      // as this event, not as MapNotify.
      viewable_ = true;
      obscured_ = event.xvisibility.state == VisibilityFullyObscured;
      return true;
    case DestroyNotify:
      if (event.xdestroywindow.window == window_) end();
      return true;
    default: return false;
  }
}

void ViewScreen::pollSize() {
  if (ended_) return;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(connection_.display(), window_, &attributes)) {
    end();
    return;
  }
  viewable_ = attributes.map_state == IsViewable;
  followSize(attributes.width, attributes.height);
}

}  // namespace app
