#pragma once
// Implements: putting BGRA8 frames into one X window, with MIT-SHM shared images when this
// client can attach segments and plain XPutImage otherwise; the image follows the window size.
// Not here: visuals other than 24- or 32-bit TrueColor with 8-bit red, green and blue (BGRA8
// bytes are such a pixel in the server's byte order), which get no presenter.
//
// All calls but the sink's run on the X thread; the sink runs on the GPU's completion thread
// and touches only the frame slot and the waker.
#include <chrono>
#include <memory>

#include "app/events/Waker.h"
#include "app/x11/FrameSlot.h"
#include "app/x11/XConnection.h"
#include "render/gpu/MetalLayer.h"

typedef struct _XGC* GC;
struct _XImage;
typedef union _XEvent XEvent;

namespace app {

class X11Presenter {
 public:
  // None for a window that is gone or has an unsupported visual. `waker` is rung by the sink
  // when a frame is ready.
  static std::unique_ptr<X11Presenter> create(XConnection& connection, XID window, bool allowShm,
                                              std::shared_ptr<Waker> waker);
  ~X11Presenter();
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  // A new image of this size in pixels; false (and no image) when its memory cannot be had.
  bool resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  bool usesShm() const { return shmSegment_ != 0; }

  // For the view's layer. Holds the slot and the waker, not the presenter, so a frame that
  // completes after the presenter is gone still finds what it writes to.
  gpu::MetalLayer::PresentationSink sink() const;

  // Puts a frame that is ready; with `repaint`, the last frame again (after an Expose). True
  // when a frame went to the server.
  bool present(bool repaint = false);
  // An MIT-SHM completion event: true when it was this presenter's.
  bool handleCompletion(const XEvent& event);

  const FrameSlot& slot() const { return *slot_; }

 private:
  X11Presenter(XConnection& connection, XID window, void* visual, int depth, bool allowShm, std::shared_ptr<Waker> waker);
  void releaseImage();
  bool makeShmImage(int width, int height);
  bool makePlainImage(int width, int height);

  XConnection& connection_;  // Not owned: the connection outlives every presenter on it.
  XID window_;
  void* visual_;  // Not owned: the display's Visual (Xlib's type has no name to declare here).
  int depth_;
  bool allowShm_;
  GC gc_ = nullptr;
  _XImage* image_ = nullptr;
  unsigned long shmSegment_ = 0;
  // The shared image keeps a pointer to its segment's description, so it lives here.
  struct ShmInfo;
  std::unique_ptr<ShmInfo> shmInfo_;
  std::shared_ptr<PixelMemory> memory_;
  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<FrameSlot> slot_;
  std::shared_ptr<Waker> waker_;
  std::chrono::steady_clock::time_point putTime_{};
};

}  // namespace app
