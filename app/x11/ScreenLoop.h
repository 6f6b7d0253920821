#pragma once
// The host's run loop for views on X windows: ticks every view at its interval with a steady
// clock, puts the frames the GPU finished into their windows, follows window sizes, answers the
// keys and pointer of the mode, and sleeps in between on the X connection, the frame waker, the
// stop descriptor and GLib's sources (the options window) at once.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/events/EventWait.h"
#include "app/events/Waker.h"
#include "app/present/MotionGate.h"
#include "app/x11/HostWindows.h"
#include "app/x11/ViewScreen.h"
#include "app/x11/XConnection.h"

namespace app {

enum class InputPolicy {
  Window,      // o: options window, f: full screen on and off, q, Escape or the close button: quit
  Fullscreen,  // any key, button or pointer motion quits (motion only beyond the first jitter)
  Passive,     // no input of its own: embedded in another program's window
};

enum class LoopOutcome {
  Quit,         // the user asked to stop
  Stopped,      // the stop descriptor became readable (SIGINT, SIGTERM)
  WindowsGone,  // every window was destroyed under us
};

class ScreenLoop {
 public:
  // `stopFd` is only polled, never read; -1 for none.
  ScreenLoop(XConnection& connection, std::shared_ptr<Waker> waker, InputPolicy policy, int stopFd);
  // Stops and lets go of every screen still running.
  ~ScreenLoop();
  ScreenLoop(const ScreenLoop&) = delete;
  ScreenLoop& operator=(const ScreenLoop&) = delete;

  void add(std::unique_ptr<ViewScreen> screen);
  // The screens still running; a screen retired or ended stays until the loop's next turn.
  const std::vector<std::unique_ptr<ViewScreen>>& screens() const { return screens_; }
  // Called from the loop, between two turns, after the monitors or the screen's size changed
  // (XRandR); the handler may add and retire screens.
  void onMonitorsChanged(std::function<void()> handler);
  LoopOutcome run();

 private:
  using Clock = std::chrono::steady_clock;

  void processEvents(Clock::time_point now);
  void handleInput(const XEvent& event, ViewScreen& screen, Clock::time_point now);
  void endScreensOfErrors();
  void pruneEnded();
  void checkDisplayPower(Clock::time_point now);
  void keepInputGrabbed(Clock::time_point now);

  XConnection& connection_;  // Not owned: the connection outlives the loop.
  std::shared_ptr<Waker> waker_;
  InputPolicy policy_;
  int stopFd_;
  std::vector<std::unique_ptr<ViewScreen>> screens_;
  std::vector<XID> goneWindows_;
  EventWait wait_;
  FullscreenToggle fullscreen_;
  Clock::time_point start_{};
  std::unique_ptr<MotionGate> motionGate_;
  bool grabbed_ = false;
  XID grabWindow_ = 0;
  Clock::time_point grabStart_{};
  bool quit_ = false;
  std::function<void()> monitorsChanged_;
  int randrEventBase_ = -1;
  bool monitorsDirty_ = false;
  // DPMS: only the full-screen and embedded modes stop for it, and only where the server has it.
  bool watchPower_ = false;
  bool displayAsleep_ = false;
  Clock::time_point lastPowerCheck_{};
};

}  // namespace app
