#pragma once
// Implements: putting BGRA8 frames on one wl_surface through wl_shm buffers over anonymous
// files (XRGB8888 is BGRA8 in memory on a little-endian machine), three of them: one the
// compositor holds, one ready, one drawn. With lending on the layer's device draws each frame
// straight into a buffer; otherwise finished frames are copied into one. A buffer is written
// again only after the compositor released it.
// Not here: big-endian machines, formats other than XRGB8888.
//
// All calls but the sink's and the drawable memory's run on the host's thread; the sink runs on
// the GPU's completion thread and touches only the frame slot (which rings the waker).
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "app/events/Waker.h"
#include "app/present/FrameSlot.h"
#include "gpu/MetalLayer.h"

struct wl_shm;
struct wl_surface;
struct wl_buffer;

namespace app {

class WaylandPresenter {
 public:
  // Not owned, `shm` and `surface`: both outlive the presenter.
  WaylandPresenter(wl_shm* shm, wl_surface* surface, std::shared_ptr<Waker> waker);
  ~WaylandPresenter();
  WaylandPresenter(const WaylandPresenter&) = delete;
  WaylandPresenter& operator=(const WaylandPresenter&) = delete;

  // Buffers of this size in pixels; false (and none) when their memory cannot be had.
  bool resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Whether the layer may draw into the buffers; for a layer without a window surface of its own.
  void setLending(bool lending);

  // For the view's layer. Hold the slot, not the presenter, so a frame that completes after the
  // presenter is gone still finds what it writes to.
  gpu::MetalLayer::PresentationSink sink() const;
  std::shared_ptr<gpu::DrawableMemory> drawableMemory() const { return slot_; }

  // Attaches the newest ready frame's buffer to the surface and damages all of it; the caller
  // commits. False when no frame was ready.
  bool attachReady();
  const FrameSlot& slot() const { return *slot_; }

 private:
  struct Buffer {
    wl_buffer* buffer = nullptr;
    std::shared_ptr<PixelMemory> memory;
    // What the release listener needs: the slot and the image.
    struct Release {
      FrameSlot* slot;  // Not owned: the presenter's slot outlives its buffers.
      std::size_t image;
    };
    std::unique_ptr<Release> release;
  };
  void releaseBuffers();

  wl_shm* shm_;          // Not owned: the connection's
  wl_surface* surface_;  // Not owned: the screen's
  std::shared_ptr<FrameSlot> slot_;
  std::vector<Buffer> buffers_;
  int width_ = 0;
  int height_ = 0;
  bool lending_ = false;
};

}  // namespace app
