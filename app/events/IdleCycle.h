#pragma once
// The --idle mode on any display: wait until the user has been idle the time asked, show the
// full-screen rain until input ends it, wait again; until a stop signal. Each display brings its
// two steps: its idle watch (X11: the server's screen-saver timer, app/x11/IdleWatch.h; Wayland:
// the compositor's idle notification) and its full-screen run.
#include <functional>

namespace app {

enum class StepEnd {
  Done,     // waiting: the user has been idle the time asked; showing: input ended the run
  Stopped,  // the stop descriptor became readable (SIGINT, SIGTERM, SIGHUP)
  Failed,   // the display or the windows cannot be had; the step has said why on standard error
};

struct IdleSteps {
  // Sleeps until the user has been idle the time asked, without waking up on a timer of its
  // own: on the display's notice alone, or on the stop descriptor.
  std::function<StepEnd()> waitUntilIdle;
  // The full-screen mode with its input rule, until input ends it.
  std::function<StepEnd()> showUntilInput;
};

// Runs the steps in turn until one stops (status 0) or fails (status 1).
int runIdleCycle(const IdleSteps& steps);

}  // namespace app
