#pragma once
// The host's run loop for views on Wayland surfaces: ticks every view whose frame callback came,
// puts finished frames on their surfaces, answers the keys and pointer of the mode, and sleeps
// in between on the Wayland connection (prepare_read, read_events, dispatch_pending), the frame
// waker, the stop descriptor and GLib's sources (the options window) at once.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/events/EventWait.h"
#include "app/events/Waker.h"
#include "app/present/MotionGate.h"
#include "app/wayland/WaylandConnection.h"
#include "app/wayland/WaylandScreen.h"

namespace app {

enum class WaylandInputPolicy {
  Window,      // o: options window, f: full screen on and off, q, Escape or the close request: quit
  Fullscreen,  // any key, button or pointer motion quits (motion only beyond the first jitter)
  Passive,     // no input of its own (the background)
};

class WaylandLoop {
 public:
  // `stopFd` is only polled, never read; -1 for none. With `followsOutputs` the loop goes on
  // while no screen is left (outputs come back); otherwise it ends with the last screen.
  WaylandLoop(WaylandConnection& connection, std::shared_ptr<Waker> waker, WaylandInputPolicy policy, int stopFd,
              bool followsOutputs);
  ~WaylandLoop();
  WaylandLoop(const WaylandLoop&) = delete;
  WaylandLoop& operator=(const WaylandLoop&) = delete;

  void add(std::unique_ptr<WaylandScreen> screen);
  const std::vector<std::unique_ptr<WaylandScreen>>& screens() const { return screens_; }
  // The exit status: 0 when the user or a signal ended it, 1 when the connection broke.
  int run();

 private:
  using Clock = std::chrono::steady_clock;
  WaylandScreen* screenOf(wl_surface* surface);
  void keyPressed(wl_surface* surface, std::uint32_t keysym);
  void pointerMoved(double x, double y);

  WaylandConnection& connection_;  // Not owned: outlives the loop.
  std::shared_ptr<Waker> waker_;
  WaylandInputPolicy policy_;
  int stopFd_;
  bool followsOutputs_;
  std::vector<std::unique_ptr<WaylandScreen>> screens_;
  EventWait wait_;
  Clock::time_point start_{};
  std::optional<MotionGate> motionGate_;
  bool quit_ = false;
};

}  // namespace app
