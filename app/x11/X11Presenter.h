#pragma once
// Implements: putting BGRA8 frames into one X window, with MIT-SHM shared images when this
// client can attach segments and plain XPutImage otherwise; the images follow the window size.
// With lending on and shared images, the layer's device draws each frame straight into one of
// three images (one the server reads, one ready, one drawn), so no frame is copied.
// Not here: visuals other than 24- or 32-bit TrueColor with 8-bit red, green and blue (BGRA8
// bytes are such a pixel in the server's byte order), which get no presenter.
//
// All calls but the sink's and the drawable memory's run on the X thread; the sink runs on the
// GPU's completion thread and touches only the frame slot (which rings the waker).
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "app/events/Waker.h"
#include "app/present/FrameSlot.h"
#include "app/x11/XConnection.h"
#include "gpu/MetalLayer.h"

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
  bool usesShm() const { return !images_.empty() && images_.front().segment != 0; }
  // Whether the layer may draw into the images (see above); the images are made anew when this
  // changes. For a layer without a window surface of its own.
  void setLending(bool lending);
  bool lending() const { return lending_; }
  // How many images the window has now.
  std::size_t imageCount() const { return images_.size(); }

  // For the view's layer. Hold the slot, not the presenter, so a frame that completes after the
  // presenter is gone still finds what it writes to.
  gpu::MetalLayer::PresentationSink sink() const;
  std::shared_ptr<gpu::DrawableMemory> drawableMemory() const { return slot_; }

  // Puts a frame that is ready; with `repaint`, the last frame again (after an Expose). True
  // when a frame went to the server.
  bool present(bool repaint = false);
  // An MIT-SHM completion event: true when it was this presenter's.
  bool handleCompletion(const XEvent& event);

  const FrameSlot& slot() const { return *slot_; }

 private:
  // One image of the window's: the XImage over its memory and, when shared, the segment.
  struct ShmInfo;
  struct Image {
    _XImage* image = nullptr;
    unsigned long segment = 0;
    // The shared image keeps a pointer to its segment's description, so it lives here.
    std::unique_ptr<ShmInfo> shm;
    std::shared_ptr<PixelMemory> memory;
  };

  X11Presenter(XConnection& connection, XID window, void* visual, int depth, bool allowShm,
               std::shared_ptr<Waker> waker);
  void releaseImages();
  void release(Image& image);
  std::optional<Image> makeShmImage(int width, int height);
  std::optional<Image> makePlainImage(int width, int height);

  XConnection& connection_;  // Not owned: the connection outlives every presenter on it.
  XID window_;
  void* visual_;  // Not owned: the display's Visual (Xlib's type has no name to declare here).
  int depth_;
  bool allowShm_;
  bool lending_ = false;
  GC gc_ = nullptr;
  std::vector<Image> images_;
  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<FrameSlot> slot_;
  std::chrono::steady_clock::time_point putTime_{};
};

}  // namespace app
