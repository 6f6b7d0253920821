#pragma once
// The view's GPU layer: a pool of at most three (or fewer, as set) drawables at the drawable size, handed to a
// presentation sink (a window, a PNG writer, a test) once the frame that presents them completes.
// Attached to a window whose device can present there, the drawables are that window's own
// images instead, shown by the device.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "render/gpu/Device.h"
#include "render/gpu/Types.h"

namespace gpu {

namespace detail {
struct DrawablePool;
}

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
  std::uint64_t token_;  // the window surface's acquisition, 0 for the pool's own textures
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
  // outlive the layer or be detached first.
  bool attachWindow(const NativeWindow& window);
  void detachWindow();
  bool presentsToWindow() const { return surface_ != nullptr; }
  // True once the attached window is gone: the view drawing into it should end.
  bool windowLost() const { return surface_ && !surface_->alive(); }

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
  std::shared_ptr<detail::DrawablePool> pool_;
  std::shared_ptr<WindowSurface> surface_;
};

}  // namespace gpu
