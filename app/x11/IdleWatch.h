#pragma once
// Implements: waiting for the user's idleness on X11 through the MIT-SCREEN-SAVER extension. The
// server's own screen-saver timer is set to the time asked and its activation awaited as an
// event, so the wait costs no wake-up at all and the server's idle inhibitors hold it back:
// XScreenSaverSuspend stops that timer (the idle time XScreenSaverQueryInfo reports runs on
// through a suspension, and its state stays ScreenSaverOff), XResetScreenSaver and input
// restart it. The server saves the screen with an invisible window of ours rather than by
// blanking, so the rain shows.
// Not here: the rain itself (the full-screen mode runs it); the Wayland compositors' idle
// notifications.
#include <memory>
#include <string>

#include "app/events/IdleCycle.h"
#include "app/x11/XConnection.h"

namespace app {

class IdleWatch {
 public:
  // None, with the reason in `error`, when the server has no MIT-SCREEN-SAVER extension.
  // `seconds` is rounded up to the timer's whole seconds.
  static std::unique_ptr<IdleWatch> create(XConnection& connection, double seconds, std::string& error);
  // Gives the server back its timer settings (xset s) as they were.
  ~IdleWatch();
  IdleWatch(const IdleWatch&) = delete;
  IdleWatch& operator=(const IdleWatch&) = delete;

  // Until the server's screen saver comes on (Done) or `stopFd` becomes readable (Stopped).
  // What the connection queued before the call is stale and passed over.
  StepEnd wait(int stopFd);

 private:
  IdleWatch(XConnection& connection, int eventBase);
  bool saverOnNow();

  XConnection& connection_;  // Not owned: the connection outlives the watch.
  int eventBase_;
  // The server's settings before ours, restored at the end.
  int timeout_ = 0, interval_ = 0, preferBlanking_ = 0, allowExposures_ = 0;
  bool attributesSet_ = false;
};

}  // namespace app
