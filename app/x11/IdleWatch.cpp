#include "app/x11/IdleWatch.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <cmath>

namespace app {

IdleWatch::IdleWatch(XConnection& connection, int eventBase) : connection_(connection), eventBase_(eventBase) {}

std::unique_ptr<IdleWatch> IdleWatch::create(XConnection& connection, double seconds, std::string& error) {
  Display* display = connection.display();
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
    error = "the X server has no MIT-SCREEN-SAVER extension, which --idle needs";
    return nullptr;
  }
  std::unique_ptr<IdleWatch> watch(new IdleWatch(connection, eventBase));
  XGetScreenSaver(display, &watch->timeout_, &watch->interval_, &watch->preferBlanking_, &watch->allowExposures_);

  // The server's saver window: input-only and one pixel, mapped when the timer fires and unmapped
  // on input; nothing to see. Another client may own these attributes already (BadAccess):
  // then the server shows its own pattern, under the rain's windows all the same.
  XSetWindowAttributes attributes{};
  const std::size_t errorsBefore = connection.errors().size();
  XScreenSaverSetAttributes(display, connection.root(), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
  connection.sync();
  watch->attributesSet_ = connection.errors().size() == errorsBefore;
  connection.errors().resize(errorsBefore);

  // No blanking: a blanking server turns the picture off, rain and all. Interval 0: the
  // saver does not cycle while it is on.
  const int timeout = static_cast<int>(std::ceil(seconds));
  XSetScreenSaver(display, timeout, 0, DontPreferBlanking, AllowExposures);
  XScreenSaverSelectInput(display, connection.root(), ScreenSaverNotifyMask);
  connection.sync();
  return watch;
}

IdleWatch::~IdleWatch() {
  Display* display = connection_.display();
  XScreenSaverSelectInput(display, connection_.root(), 0);
  if (attributesSet_) XScreenSaverUnsetAttributes(display, connection_.root());
  XSetScreenSaver(display, timeout_, interval_, preferBlanking_, allowExposures_);
  XSync(display, False);
}

bool IdleWatch::saverOnNow() {
  XScreenSaverInfo info{};
  return XScreenSaverQueryInfo(connection_.display(), connection_.root(), &info) && info.state == ScreenSaverOn;
}

StepEnd IdleWatch::wait(int stopFd) {
  Display* display = connection_.display();
  // A notice queued while the rain ran (the timer fired again after a jitter of the mouse) is
  // not this wait's.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
  connection_.errors().clear();

  std::array<pollfd, 2> fds{{{connection_.fd(), POLLIN, 0}, {stopFd, POLLIN, 0}}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != eventBase_ + ScreenSaverNotify) continue;
      // The notice may be older than input that ended it; the server's state now decides.
      if (reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state == ScreenSaverOn && saverOnNow())
        return StepEnd::Done;
    }
    for (pollfd& fd : fds) fd.revents = 0;
    // No timeout: the server's notice or the stop wakes the program, nothing else.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return StepEnd::Failed;
    if (fds[1].revents != 0) return StepEnd::Stopped;
    // A connection the server closed makes XPending call Xlib's I/O error handler, which ends
    // the program as in every other mode.
  }
}

}  // namespace app
