#pragma once
// What every host does with one view, whatever shows its frames: gives it a window at the
// backing scale and a size, attaches its layer to what presents (a sink, lent memory, a native
// window for a device with a swap chain of its own), ticks it at its animation interval, and
// takes it down in the order the layer needs: animation stopped, layer detached, view gone,
// before the presenter and the window go.
#include <chrono>
#include <cstdint>
#include <memory>

#include "gpu/MetalLayer.h"
#include "gpu/WindowSurface.h"
#include "host/ScreenSaverView.h"

namespace app {

// The tick arithmetic on its own: due at `next`, one interval on; after a stall it goes on from
// now rather than catching up with a burst of frames.
class TickClock {
 public:
  using Clock = std::chrono::steady_clock;
  // Views ask for 1/60 s; an interval that makes no sense (not finite, not positive, over a
  // second) gets that too.
  static Clock::duration interval(double seconds);

  void start(Clock::duration interval, Clock::time_point now) {
    interval_ = interval;
    next_ = now;
  }
  bool due(Clock::time_point now) const { return now >= next_; }
  // A tick happened at `now`.
  void advance(Clock::time_point now) {
    next_ += interval_;
    if (next_ <= now) next_ = now + interval_;
  }
  Clock::time_point next() const { return next_; }

 private:
  Clock::duration interval_{};
  Clock::time_point next_{};
};

class ViewDriver {
 public:
  using Clock = std::chrono::steady_clock;

  // Gives the view (not null) a window at `scale`.
  ViewDriver(std::unique_ptr<host::ScreenSaverView> view, double scale);
  // Stops the animation and lets go of the layer, then of the view.
  ~ViewDriver();
  ViewDriver(const ViewDriver&) = delete;
  ViewDriver& operator=(const ViewDriver&) = delete;

  host::ScreenSaverView& view() { return *view_; }
  // Null until attach(), and when the view has no layer.
  gpu::MetalLayer* layer() const { return layer_.get(); }
  double scale() const { return scale_; }
  // A new backing scale (the window moved to another monitor); call setPixelSize() after it.
  void setScale(double scale);

  // The view's size in points for a drawable of exactly width x height pixels (both >= 1).
  void setPixelSize(int width, int height);
  // Attaches the view's layer: frames go to `sink` or into `memory` (either may be empty), and
  // to the native window when the device presents there itself (`window` with no display:
  // none).
  void attach(gpu::MetalLayer::PresentationSink sink, std::shared_ptr<gpu::DrawableMemory> memory,
              const gpu::NativeWindow& window);
  // Starts the animation; the first tick is due now.
  void start(Clock::time_point now);

  bool due(Clock::time_point now) const { return clock_.due(now); }
  Clock::time_point nextTick() const { return clock_.next(); }
  // Runs animateOneFrame and moves the next tick on.
  void tick(Clock::time_point now);
  bool presentsToWindow() const { return layer_ && layer_->presentsToWindow(); }
  // The frames the device showed in the window itself since the last call.
  std::uint64_t takeFramesShownInWindow();

 private:
  std::unique_ptr<host::ScreenSaverView> view_;
  std::shared_ptr<host::Window> window_;
  std::shared_ptr<gpu::MetalLayer> layer_;
  double scale_;
  TickClock clock_;
  std::uint64_t shownInWindow_ = 0;
};

}  // namespace app
