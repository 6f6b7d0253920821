#include "app/x11/ScreenLoop.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/x11/DisplayPower.h"
#include "app/x11/OptionsSheet.h"

namespace app {

namespace {

// Embedded windows may be resized or hidden by a parent that does not tell us: ask now and then.
constexpr std::chrono::seconds kSizePollInterval{1};
// DPMS has no events; one request a second is all a stopped screen costs.
constexpr std::chrono::seconds kPowerCheckInterval{1};
// Full-screen windows take a moment to become viewable before the grab can succeed.
constexpr std::chrono::seconds kGrabPatience{2};
// Requests sent before a window went away fail after it: those errors say nothing new.
constexpr std::size_t kRememberedWindows = 16;
// While a view's next tick is this near, the X connection is read at that tick (and whenever a
// frame is put) instead of being woken for: every put brings a completion event right after it,
// and a wake-up for that alone would double the loop's wake-ups per frame. Input and window
// changes wait that long at most.
constexpr std::chrono::milliseconds kEventsAtTicks{50};

}  // namespace

ScreenLoop::ScreenLoop(XConnection& connection, std::shared_ptr<Waker> waker, InputPolicy policy, int stopFd)
    : connection_(connection), waker_(std::move(waker)), policy_(policy), stopFd_(stopFd) {}

ScreenLoop::~ScreenLoop() {
  // The program may go on (--idle waits for the next time): the keyboard and pointer go back.
  if (grabbed_) {
    XUngrabKeyboard(connection_.display(), CurrentTime);
    XUngrabPointer(connection_.display(), CurrentTime);
  }
  screens_.clear();
  XFlush(connection_.display());
}

void ScreenLoop::add(std::unique_ptr<ViewScreen> screen) {
  if (!screen) return;
  screen->setDisplayAsleep(displayAsleep_);
  screens_.push_back(std::move(screen));
}

void ScreenLoop::onMonitorsChanged(std::function<void()> handler) {
  Display* display = connection_.display();
  int errorBase = 0;
  if (!XRRQueryExtension(display, &randrEventBase_, &errorBase)) randrEventBase_ = -1;
  if (randrEventBase_ >= 0)
    XRRSelectInput(display, connection_.root(),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  // Monitors set by hand (xrandr --setmonitor) announce themselves only as the root's ConfigureNotify.
  XSelectInput(display, connection_.root(), StructureNotifyMask);
  monitorsChanged_ = std::move(handler);
}

LoopOutcome ScreenLoop::run() {
  start_ = Clock::now();
  if (policy_ == InputPolicy::Fullscreen) {
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(connection_.display(), connection_.root(), &root, &child, &x, &y, &wx, &wy, &mask);
    motionGate_ = std::make_unique<MotionGate>(start_, x, y);
  }
  auto lastSizePoll = start_;
  grabStart_ = start_;
  watchPower_ = policy_ != InputPolicy::Window && displayPowerKnown(connection_);
  if (watchPower_) checkDisplayPower(start_);
  std::array<pollfd, 3> fds{
      {{connection_.fd(), POLLIN, 0}, {waker_ ? waker_->fd() : -1, POLLIN, 0}, {stopFd_, POLLIN, 0}}};

  for (;;) {
    const Clock::time_point now = Clock::now();
    for (auto& screen : screens_) screen->tick(now);

    processEvents(now);
    endScreensOfErrors();
    if (monitorsDirty_ && monitorsChanged_) {
      monitorsDirty_ = false;
      monitorsChanged_();
      endScreensOfErrors();
    }
    for (auto& screen : screens_)
      if (!screen->ended()) screen->present();
    if (policy_ == InputPolicy::Passive && now - lastSizePoll >= kSizePollInterval) {
      for (auto& screen : screens_) screen->pollSize();
      lastSizePoll = now;
      endScreensOfErrors();
    }
    if (watchPower_ && now - lastPowerCheck_ >= kPowerCheckInterval) checkDisplayPower(now);

    pruneEnded();
    if (policy_ == InputPolicy::Fullscreen) keepInputGrabbed(now);
    if (quit_) return LoopOutcome::Quit;
    if (screens_.empty()) return LoopOutcome::WindowsGone;

    // Screens that draw nothing ask for no wake-up: with all of them hidden the loop sleeps
    // until an event, a stop or one of the polls below.
    Clock::time_point deadline = Clock::time_point::max();
    for (const auto& screen : screens_) deadline = std::min(deadline, screen->due());
    if (policy_ == InputPolicy::Passive) deadline = std::min(deadline, lastSizePoll + kSizePollInterval);
    if (watchPower_) deadline = std::min(deadline, lastPowerCheck_ + kPowerCheckInterval);

    XFlush(connection_.display());
    // Events Xlib already read sit in its queue, where the poll cannot see them.
    if (XEventsQueued(connection_.display(), QueuedAlready) > 0) deadline = now;
    if (policy_ == InputPolicy::Fullscreen && !grabbed_ && now - grabStart_ < kGrabPatience)
      deadline = std::min(deadline, now + std::chrono::milliseconds(50));
    fds[0].events = deadline <= now + kEventsAtTicks ? 0 : POLLIN;
    for (pollfd& fd : fds) fd.revents = 0;
    wait_.wait(fds, deadline);
    if (fds[2].revents != 0) return LoopOutcome::Stopped;
    if (fds[1].revents != 0) waker_->drain();
  }
}

void ScreenLoop::processEvents(Clock::time_point now) {
  Display* display = connection_.display();
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (monitorsChanged_) {
      const bool randr = randrEventBase_ >= 0 && (event.type == randrEventBase_ + RRScreenChangeNotify ||
                                                  event.type == randrEventBase_ + RRNotify);
      const bool rootResized = event.type == ConfigureNotify && event.xconfigure.window == connection_.root();
      if (randr || rootResized) {
        // Keeps Xlib's idea of the screen's size (DisplayWidth, DisplayHeight) current.
        XRRUpdateConfiguration(&event);
        monitorsDirty_ = true;
        continue;
      }
    }
    for (auto& screen : screens_) {
      if (screen->handleEvent(event)) break;
      if (event.xany.window == screen->window()) {
        handleInput(event, *screen, now);
        break;
      }
    }
  }
}

void ScreenLoop::handleInput(const XEvent& event, ViewScreen& screen, Clock::time_point now) {
  if (policy_ == InputPolicy::Passive || screen.ended()) return;
  if (policy_ == InputPolicy::Fullscreen) {
    if (event.type == KeyPress || event.type == ButtonPress) quit_ = true;
    if (event.type == MotionNotify && motionGate_ && motionGate_->ends(now, event.xmotion.x_root, event.xmotion.y_root))
      quit_ = true;
    return;
  }
  if (isCloseRequest(connection_, event)) {
    quit_ = true;
    return;
  }
  if (event.type != KeyPress) return;
  XKeyEvent key = event.xkey;
  switch (XLookupKeysym(&key, 0)) {
    case XK_q:
    case XK_Escape: quit_ = true; break;
    case XK_o:
      if (!showOptionsSheet(screen.view(), screen.window()))
        std::fprintf(stderr, "glyphfall: the options window cannot be shown\n");
      break;
    case XK_f: fullscreen_.toggle(connection_, screen.window()); break;
    default: break;
  }
}

void ScreenLoop::endScreensOfErrors() {
  auto& errors = connection_.errors();
  for (const XErrorRecord& error : errors) {
    bool known = std::find(goneWindows_.begin(), goneWindows_.end(), error.resource) != goneWindows_.end();
    for (auto& screen : screens_)
      if (screen->window() == error.resource) {
        screen->end();
        known = true;
      }
    if (!known)
      std::fprintf(stderr, "glyphfall: X error %d on request %d.%d (resource 0x%lx)\n", error.errorCode,
                   error.requestCode, error.minorCode, error.resource);
  }
  errors.clear();
}

void ScreenLoop::checkDisplayPower(Clock::time_point now) {
  lastPowerCheck_ = now;
  displayAsleep_ = displayAsleep(connection_);
  for (auto& screen : screens_) screen->setDisplayAsleep(displayAsleep_);
}

void ScreenLoop::keepInputGrabbed(Clock::time_point now) {
  // The grab goes with its window: when that window's monitor went away, grab another.
  if (grabbed_ &&
      std::none_of(screens_.begin(), screens_.end(), [&](const auto& s) { return s->window() == grabWindow_; })) {
    grabbed_ = false;
    grabStart_ = now;
  }
  if (grabbed_ || screens_.empty() || now - grabStart_ >= kGrabPatience) return;
  grabWindow_ = screens_.front()->window();
  grabbed_ = grabInput(connection_, grabWindow_);
}

void ScreenLoop::pruneEnded() {
  for (const auto& screen : screens_)
    if (screen->ended()) {
      if (goneWindows_.size() >= kRememberedWindows) goneWindows_.erase(goneWindows_.begin());
      goneWindows_.push_back(screen->window());
    }
  std::erase_if(screens_, [](const std::unique_ptr<ViewScreen>& screen) { return screen->ended(); });
}

}  // namespace app
