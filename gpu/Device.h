#pragma once
// The GPU device: the factory of every GPU object. Every creation can yield nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gpu/Commands.h"
#include "gpu/Descriptors.h"
#include "gpu/MediaClock.h"
#include "gpu/Resources.h"
#include "gpu/WindowSurface.h"

namespace gpu {

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  virtual std::shared_ptr<CommandQueue> newCommandQueue() = 0;
  // On failure `error` receives a readable description (the compiler's message).
  virtual std::shared_ptr<Library> newLibraryWithSource(const std::string& source, std::string& error) = 0;
  virtual std::shared_ptr<RenderPipelineState> newRenderPipelineState(const RenderPipelineDescriptor& descriptor,
                                                                      std::string& error) = 0;
  virtual std::shared_ptr<SamplerState> newSamplerState(const SamplerDescriptor& descriptor) = 0;
  virtual std::shared_ptr<Buffer> newBuffer(std::size_t length, ResourceOptions options) = 0;
  virtual std::shared_ptr<Texture> newTexture(const TextureDescriptor& descriptor) = 0;
  virtual std::shared_ptr<GaussianBlur> newGaussianBlur(float sigma) = 0;
  // The texture behind a layer's drawable; kept apart so a device can vend swap-chain images.
  virtual std::shared_ptr<Texture> newDrawableTexture(const TextureDescriptor& descriptor) = 0;
  // A drawable's texture in memory someone else provides (rows of width * 4 bytes, top first,
  // kept alive by the texture), so a frame is drawn where it is shown; none when the device
  // cannot draw into such memory.
  virtual std::shared_ptr<Texture> newDrawableTextureInMemory(const TextureDescriptor&,
                                                              std::shared_ptr<std::uint8_t[]>) {
    return nullptr;
  }
  // Presentation straight to a window, or none when this device cannot present there (the layer
  // then hands its drawables to a presentation sink instead).
  virtual std::shared_ptr<WindowSurface> newWindowSurface(const NativeWindow&) { return nullptr; }
  // Whether the device stopped working for good (a lost GPU): its owner then replaces it.
  virtual bool isLost() const { return false; }
  // The media clock the renderer and the layer read.
  virtual MediaClock& mediaClock() = 0;
};

// The system's default device, or none. The one place that chooses a device.
std::shared_ptr<Device> createSystemDefaultDevice();

}  // namespace gpu
