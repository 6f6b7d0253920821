#pragma once
// The screen-saver host's view base class. The host program creates views, gives them a window
// when they are shown, drives animateOneFrame() at the view's interval, asks for the backing
// layer once the view wants one and attaches it to its screen, and presents the options window.
// Every call arrives on the host's main thread.
#include <functional>
#include <memory>

#include "gpu/MetalLayer.h"

typedef struct _GtkWindow GtkWindow;

namespace host {

struct Rect {
  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
};

// What the host knows of the window a view is shown in.
class Window {
 public:
  explicit Window(double backingScaleFactor) : backingScaleFactor_(backingScaleFactor) {}
  double backingScaleFactor() const { return backingScaleFactor_; }
  void setBackingScaleFactor(double scale) { backingScaleFactor_ = scale; }

 private:
  double backingScaleFactor_;
};

// What an archived view records: the stand-in for a view read back from a coder.
struct ViewArchive {
  Rect frame;
  bool isPreview = false;
};

class ScreenSaverView {
 public:
  // Ends a window the host presented as a sheet on one of its windows (transient for it).
  using EndSheetHandler = std::function<void(GtkWindow* sheet)>;
  // Ends the modal loop the host runs for a window presented on its own.
  using StopModalHandler = std::function<void()>;

  ScreenSaverView(Rect frame, bool isPreview);
  explicit ScreenSaverView(const ViewArchive& archive);
  virtual ~ScreenSaverView() = default;
  ScreenSaverView(const ScreenSaverView&) = delete;
  ScreenSaverView& operator=(const ScreenSaverView&) = delete;

  bool isPreview() const { return isPreview_; }
  // In points, origin (0, 0).
  Rect bounds() const { return {0.0, 0.0, frame_.width, frame_.height}; }
  Rect frame() const { return frame_; }
  // None before the view is shown.
  const std::shared_ptr<Window>& window() const { return window_; }

  double animationTimeInterval() const { return animationTimeInterval_; }
  void setAnimationTimeInterval(double seconds) { animationTimeInterval_ = seconds; }
  bool isAnimating() const { return animating_; }
  virtual void startAnimation();
  // An override calls this first.
  virtual void stopAnimation();

  bool wantsLayer() const { return wantsLayer_; }
  // After this the host asks makeBackingLayer() for the layer when it attaches the view.
  void setWantsLayer(bool wants) { wantsLayer_ = wants; }
  virtual std::shared_ptr<gpu::MetalLayer> makeBackingLayer();
  // The layer the host attached; none until then.
  const std::shared_ptr<gpu::MetalLayer>& layer() const { return layer_; }

  virtual void animateOneFrame() {}
  virtual bool hasConfigureSheet() const { return false; }
  // Not owned by the caller: the view keeps its window for later requests.
  virtual GtkWindow* configureSheet() { return nullptr; }

  // The host's side.
  void setFrameSize(double width, double height) {
    frame_.width = width;
    frame_.height = height;
  }
  void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }
  // Asks the view for its backing layer (when it wants one) and keeps it as the view's layer.
  const std::shared_ptr<gpu::MetalLayer>& attachLayer();
  void setEndSheetHandler(EndSheetHandler handler) { endSheetHandler_ = std::move(handler); }
  void setStopModalHandler(StopModalHandler handler) { stopModalHandler_ = std::move(handler); }

 protected:
  // The options window's way back to the host; nothing happens when the host set no handler.
  void endSheet(GtkWindow* sheet) const {
    if (endSheetHandler_) endSheetHandler_(sheet);
  }
  void stopModal() const {
    if (stopModalHandler_) stopModalHandler_();
  }

 private:
  Rect frame_;
  bool isPreview_;
  double animationTimeInterval_ = 1.0 / 30.0;
  bool animating_ = false;
  bool wantsLayer_ = false;
  std::shared_ptr<Window> window_;
  std::shared_ptr<gpu::MetalLayer> layer_;
  EndSheetHandler endSheetHandler_;
  StopModalHandler stopModalHandler_;
};

}  // namespace host
