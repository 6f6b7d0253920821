#pragma once
// Implements: waiting for the user's idleness on Wayland through the compositor's idle
// notification: ext-idle-notify-v1 where the compositor has it, else org_kde_kwin_idle (KWin,
// older wlroots). The compositor keeps the notice back while an idle inhibitor holds (a video
// player's, or sway's inhibit_idle), so nothing here needs to know about inhibitors.
// Not here: the rain itself (the full-screen mode runs it); X11's screen-saver timer.
#include <memory>
#include <string>

#include "app/events/IdleCycle.h"
#include "app/wayland/WaylandConnection.h"

namespace app {

class WaylandIdleWatch {
 public:
  // None, with the reason in `error`, when the compositor offers neither protocol or no seat.
  static std::unique_ptr<WaylandIdleWatch> create(WaylandConnection& connection, double seconds, std::string& error);
  WaylandIdleWatch(const WaylandIdleWatch&) = delete;
  WaylandIdleWatch& operator=(const WaylandIdleWatch&) = delete;

  // Until the user has been idle the time asked, counted from the call or the last input,
  // whichever is later (Done), `stopFd` becomes readable (Stopped) or the connection breaks
  // (Failed, said on standard error). Other events of the connection are dispatched meanwhile.
  StepEnd wait(int stopFd);

 private:
  WaylandIdleWatch(WaylandConnection& connection, std::uint32_t milliseconds)
      : connection_(connection), milliseconds_(milliseconds) {}

  WaylandConnection& connection_;  // Not owned: the connection outlives the watch.
  std::uint32_t milliseconds_;
};

}  // namespace app
