#pragma once
// Objects a device creates and passes hold. Reference counted; an absent object is an empty pointer.
#include <cstddef>
#include <memory>
#include <string>

#include "gpu/Descriptors.h"

namespace gpu {

class Buffer {
 public:
  virtual ~Buffer() = default;
  // CPU address of memory the GPU reads without a copy.
  virtual void* contents() = 0;
  virtual std::size_t length() const = 0;
};

class Texture {
 public:
  virtual ~Texture() = default;
  virtual PixelFormat pixelFormat() const = 0;
  virtual std::size_t width() const = 0;
  virtual std::size_t height() const = 0;
  virtual TextureUsage usage() const = 0;
  // The copy is done when the call returns.
  virtual void replaceRegion(const Region& region, std::size_t mipmapLevel, const void* bytes,
                             std::size_t bytesPerRow) = 0;
  virtual void getBytes(void* bytes, std::size_t bytesPerRow, const Region& region, std::size_t mipmapLevel) const = 0;
};

class Function {
 public:
  virtual ~Function() = default;
  virtual const std::string& name() const = 0;
};

class Library {
 public:
  virtual ~Library() = default;
  // None when the source declares no function of that name.
  virtual std::shared_ptr<Function> newFunctionWithName(const std::string& name) = 0;
};

class RenderPipelineState {
 public:
  virtual ~RenderPipelineState() = default;
};

class SamplerState {
 public:
  virtual ~SamplerState() = default;
};

}  // namespace gpu
