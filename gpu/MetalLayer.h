#pragma once
// The view's GPU layer: a pool of at most three (or fewer, as set) drawables at the drawable size, handed to a
// presentation sink (a window, a PNG writer, a test) once the frame that presents them completes.
// Attached to a window whose device can present there, the drawables are that window's own
// images instead, shown by the device. Given memory by the side that shows the frames, the
// drawables are that memory where the device can draw into it, and presenting one copies nothing.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "gpu/Device.h"
#include "gpu/Types.h"

namespace gpu {

namespace detail {
struct DrawablePool;
}

// Images the side that shows the frames lends the layer's drawables (a window server's shared
// images). Called on the thread that asks for drawables and on the device's completion thread.
class DrawableMemory {
 public:
  struct Loan {
    // BGRA8 rows of width * 4 bytes, top first; kept alive by whoever holds this.
    std::shared_ptr<std::uint8_t[]> pixels;
    // Which image, below MetalLayer::kMaximumDrawableCount.
    std::size_t image = 0;
    // Changes when the images are made anew (a new size): textures over older ones are let go.
    std::uint64_t layout = 0;
    // Changes when an image was written other than through its texture.
    std::uint64_t contents = 0;
    // Names this loan among all the memory made.
    std::uint64_t ticket = 0;
  };
  virtual ~DrawableMemory() = default;
  // An image of this size that nothing shows, reads or draws into; none when none is free now or
  // the images have another size (a resize in flight). Never waits.
  virtual std::optional<Loan> lend(std::size_t width, std::size_t height) = 0;
  // The frame drawn into the loan is complete; `texture` is the one over it. Completion thread.
  virtual void present(const Loan& loan, const Texture& texture) = 0;
  // The drawable of the loan was let go, presented or not.
  virtual void giveBack(const Loan& loan) = 0;
};

class Drawable {
 public:
  ~Drawable();
  Drawable(const Drawable&) = delete;
  Drawable& operator=(const Drawable&) = delete;
  const std::shared_ptr<Texture>& texture() const { return texture_; }
  // Called by the device after the presenting command buffer completed, on its completion thread.
  void present();

 private:
  friend class MetalLayer;
  Drawable(std::shared_ptr<Texture> texture, std::shared_ptr<detail::DrawablePool> pool, std::size_t slot,
           std::uint64_t token = 0);
  std::shared_ptr<Texture> texture_;
  std::shared_ptr<detail::DrawablePool> pool_;
  std::size_t slot_;
  std::uint64_t token_;                     // the window surface's acquisition, 0 for the pool's own textures
  std::shared_ptr<DrawableMemory> memory_;  // what lent the texture's memory, if anything did
  DrawableMemory::Loan loan_;
};

class MetalLayer {
 public:
  // Runs on the device's completion thread.
  using PresentationSink = std::function<void(const Texture&)>;
  static constexpr std::size_t kMaximumDrawableCount = 3;

  MetalLayer();
  void setDevice(std::shared_ptr<Device> device);
  const std::shared_ptr<Device>& device() const { return device_; }
  void setPixelFormat(PixelFormat format) { pixelFormat_ = format; }
  PixelFormat pixelFormat() const { return pixelFormat_; }
  void setFramebufferOnly(bool value) { framebufferOnly_ = value; }
  bool framebufferOnly() const { return framebufferOnly_; }
  void setOpaque(bool value) { opaque_ = value; }
  bool opaque() const { return opaque_; }
  void setContentsScale(double scale) { contentsScale_ = scale; }
  double contentsScale() const { return contentsScale_; }
  void setDrawableSize(Size size) { drawableSize_ = size; }
  Size drawableSize() const { return drawableSize_; }
  void setPresentationSink(PresentationSink sink);
  // How many drawables may be out at once, 1 to kMaximumDrawableCount: fewer frames in flight
  // for less memory (each drawable is a whole frame). From the next drawable on.
  void setMaximumDrawableCount(std::size_t count);
  std::size_t maximumDrawableCount() const;
  // Presents straight to the window from now on, when the device can; false (nothing changed)
  // otherwise. The sink then receives nothing until the window is detached again. The window must
  // outlive the layer or be detached first. On a Wayland surface the next drawable is had only
  // once the compositor has shown the frame before (a hidden surface then yields none, after the
  // wait): the host asks for wl_surface.frame each frame and draws when it arrives.
  bool attachWindow(const NativeWindow& window);
  // Drawables of the memory's size are drawn in its images from the next one on, where the
  // device can draw there; presenting one then hands it back to the memory instead of the sink.
  // Null for the layer's own textures only.
  void setDrawableMemory(std::shared_ptr<DrawableMemory> memory);
  void detachWindow();
  bool presentsToWindow() const { return surface_ != nullptr; }
  // True once the attached window is gone: the view drawing into it should end.
  bool windowLost() const { return surface_ && !surface_->alive(); }
  // The frames the device has shown in an attached window so far, over every window attached.
  std::uint64_t framesShownInWindow() const;

  // A BGRA8 drawable of the drawable size; waits up to one second for a free one, else none.
  std::shared_ptr<Drawable> nextDrawable();
  std::size_t drawablesInUse() const;

 private:
  std::shared_ptr<Device> device_;
  PixelFormat pixelFormat_ = PixelFormat::BGRA8Unorm;
  bool framebufferOnly_ = true;
  bool opaque_ = false;
  double contentsScale_ = 1.0;
  Size drawableSize_{};
  std::shared_ptr<Drawable> lentDrawable(std::size_t slot);

  std::shared_ptr<detail::DrawablePool> pool_;
  std::shared_ptr<WindowSurface> surface_;
  std::shared_ptr<DrawableMemory> memory_;
  // Textures over the memory's images, made once per image and layout; only the thread that
  // asks for drawables touches them.
  struct LentTexture {
    std::shared_ptr<Texture> texture;
    std::uint64_t layout = 0;
    std::uint64_t contents = 0;
  };
  std::array<LentTexture, kMaximumDrawableCount> lent_{};
  bool memoryRefused_ = false;  // the device cannot draw into lent memory
};

}  // namespace gpu
