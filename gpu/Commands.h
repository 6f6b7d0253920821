#pragma once
// Command recording: queue, command buffer, render encoder and the blur image kernel.
#include <cstddef>
#include <functional>
#include <memory>

#include "gpu/Descriptors.h"
#include "gpu/Resources.h"

namespace gpu {

class CommandBuffer;
class Drawable;

class RenderCommandEncoder {
 public:
  virtual ~RenderCommandEncoder() = default;
  virtual void setRenderPipelineState(std::shared_ptr<RenderPipelineState> state) = 0;
  virtual void setVertexBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset, std::size_t index) = 0;
  virtual void setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) = 0;
  virtual void setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) = 0;
  // The bytes are copied at the call.
  virtual void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) = 0;
  virtual void drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) = 0;
  virtual void endEncoding() = 0;
};

class CommandBuffer {
 public:
  using CompletedHandler = std::function<void(CommandBuffer&)>;
  virtual ~CommandBuffer() = default;
  // None when the encoder cannot be made; a pass then is simply skipped.
  virtual std::shared_ptr<RenderCommandEncoder> renderCommandEncoder(const RenderPassDescriptor& pass) = 0;
  // Runs exactly once, after the buffer's work, on the device's completion thread.
  virtual void addCompletedHandler(CompletedHandler handler) = 0;
  // The drawable is handed on after the buffer completes.
  virtual void presentDrawable(std::shared_ptr<Drawable> drawable) = 0;
  virtual void commit() = 0;
  // For hosts and tests that must see the result; the renderer never waits.
  virtual void waitUntilCompleted() = 0;
};

class CommandQueue {
 public:
  virtual ~CommandQueue() = default;
  virtual std::shared_ptr<CommandBuffer> commandBuffer() = 0;
};

class GaussianBlur {
 public:
  virtual ~GaussianBlur() = default;
  virtual float sigma() const = 0;
  virtual void setEdgeMode(EdgeMode mode) = 0;
  virtual EdgeMode edgeMode() const = 0;
  // Source and destination have the same size.
  virtual void encode(CommandBuffer& commandBuffer, std::shared_ptr<Texture> source,
                      std::shared_ptr<Texture> destination) = 0;
};

}  // namespace gpu
