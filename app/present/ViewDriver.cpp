#include "app/present/ViewDriver.h"

#include <algorithm>
#include <cmath>

#include "app/view/PixelGeometry.h"

namespace app {

TickClock::Clock::duration TickClock::interval(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > 1.0) seconds = 1.0 / 60.0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

ViewDriver::ViewDriver(std::unique_ptr<host::ScreenSaverView> view, double scale)
    : view_(std::move(view)), window_(std::make_shared<host::Window>(scale)), scale_(scale) {
  view_->setWindow(window_);
}

void ViewDriver::setScale(double scale) {
  scale_ = scale;
  // The view reads the scale each frame: its next drawable has the new size.
  window_->setBackingScaleFactor(scale);
}

ViewDriver::~ViewDriver() {
  if (view_->isAnimating()) view_->stopAnimation();
  if (layer_) {
    layer_->setPresentationSink(nullptr);
    layer_->setDrawableMemory(nullptr);
    // The swap chain goes before the window does.
    layer_->detachWindow();
  }
  layer_.reset();
  // Frames still on the GPU keep what the sink writes to; they find no presenter and no view.
  view_.reset();
}

void ViewDriver::setPixelSize(int width, int height) {
  view_->setFrameSize(pointsForPixels(std::max(width, 1), scale_), pointsForPixels(std::max(height, 1), scale_));
}

void ViewDriver::attach(gpu::MetalLayer::PresentationSink sink, std::shared_ptr<gpu::DrawableMemory> memory,
                        const gpu::NativeWindow& window) {
  layer_ = view_->attachLayer();
  // A device that presents to the window itself shows the frames with no copy through the CPU;
  // otherwise (and after a lost GPU gave way to the software device) the sink takes each
  // finished frame, and a device that can draw into the lent memory draws there.
  if (!layer_) return;
  layer_->setPresentationSink(std::move(sink));
  layer_->setDrawableMemory(std::move(memory));
  if (window.display != nullptr) layer_->attachWindow(window);
}

void ViewDriver::start(Clock::time_point now) {
  clock_.start(TickClock::interval(view_->animationTimeInterval()), now);
  view_->startAnimation();
}

void ViewDriver::tick(Clock::time_point now) {
  view_->animateOneFrame();
  clock_.advance(now);
}

std::uint64_t ViewDriver::takeFramesShownInWindow() {
  if (!layer_) return 0;
  const std::uint64_t shown = layer_->framesShownInWindow();
  const std::uint64_t fresh = shown > shownInWindow_ ? shown - shownInWindow_ : 0;
  shownInWindow_ = shown;
  return fresh;
}

}  // namespace app
