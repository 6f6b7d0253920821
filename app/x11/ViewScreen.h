#pragma once
// One view shown in one X window: the window's size in pixels becomes the view's size in points
// at the backing scale, the view's layer presents into the window, and the view is ticked at its
// animation interval. A window we made is destroyed with the screen; a foreign one (embedding,
// the root window) is left as it is.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/present/ViewDriver.h"
#include "app/x11/RootCover.h"
#include "app/x11/X11Presenter.h"
#include "app/x11/XConnection.h"
#include "host/ScreenSaverView.h"

typedef union _XEvent XEvent;

namespace app {

class ViewScreen {
 public:
  using Clock = std::chrono::steady_clock;

  // None when the window is gone or its visual cannot be presented to; a message for the user
  // goes to `error` then. Starts the view's animation.
  static std::unique_ptr<ViewScreen> create(XConnection& connection, std::unique_ptr<host::ScreenSaverView> view,
                                            XID window, bool ownsWindow, double scale, bool allowShm,
                                            std::shared_ptr<Waker> waker, std::string& error);
  // Stops the animation, lets go of the layer and the view, then of the window if it is ours.
  ~ViewScreen();
  ViewScreen(const ViewScreen&) = delete;
  ViewScreen& operator=(const ViewScreen&) = delete;

  XID window() const { return window_; }
  host::ScreenSaverView& view() { return driver_->view(); }
  const X11Presenter& presenter() const { return *presenter_; }

  // Runs animateOneFrame when due; yields when the next tick is due, or Clock::time_point::max()
  // while nothing is drawn.
  Clock::time_point tick(Clock::time_point now);
  Clock::time_point nextTick() const { return driver_->nextTick(); }
  // When the loop must wake for this screen: its next tick while drawing, else never.
  Clock::time_point due() const { return ended_ || !drawing() ? Clock::time_point::max() : driver_->nextTick(); }

  // Puts a ready frame into the window; counts the frames the device showed there itself.
  void present();
  // Events for this window (size, exposure, mapping, visibility, destruction, shared-image
  // completions). False when the event is none of those.
  bool handleEvent(const XEvent& event);
  // Asks the server for the window's size and whether it is viewable, for windows whose events
  // may not reach us (a parent resized or unmapped by its owner).
  void pollSize();

  // Frames are drawn only while someone can see them: the window viewable and not fully
  // obscured (the root window: not covered by other windows on every monitor), and the display
  // awake. This holds for every device, whether the presenter or the device's own swap chain
  // shows the frames. A screen that starts drawing again ticks at once; the renderer's cap on a
  // frame's time step keeps the rain from jumping.
  // A window larger than a frame may be draws nothing either, until it is smaller again.
  bool drawing() const {
    return viewable_ && !obscured_ && !(rootCover_ && rootCover_->covered()) && !displayAsleep_ && !tooLarge_;
  }
  void setDisplayAsleep(bool asleep) { displayAsleep_ = asleep; }

  // The window is gone (destroyed, or the server refused it): the screen does nothing more.
  void end() {
    ended_ = true;
    windowGone_ = true;
  }
  // The screen is no longer wanted (its monitor went away): it ends, and a window of ours goes.
  void retire() { ended_ = true; }
  bool ended() const { return ended_; }

 private:
  ViewScreen(XConnection& connection, std::unique_ptr<host::ScreenSaverView> view, XID window, bool ownsWindow,
             double scale);
  void followSize(int width, int height);
  void followLayer();

  XConnection& connection_;  // Not owned: the connection outlives its screens.
  std::unique_ptr<ViewDriver> driver_;
  std::unique_ptr<X11Presenter> presenter_;
  // For the root window only, which learns nothing of its children covering it otherwise.
  std::unique_ptr<RootCover> rootCover_;
  XID window_;
  bool ownsWindow_;
  bool ended_ = false;
  // The window is larger than a frame may be: nothing is drawn until it is smaller again.
  bool tooLarge_ = false;
  bool windowGone_ = false;
  bool viewable_ = true;
  bool obscured_ = false;
  bool displayAsleep_ = false;
};

}  // namespace app
