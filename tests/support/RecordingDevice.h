/*
 * Wraps a graphics device so that its queue, command buffers, encoders and blur kernels come back
 * wrapped too, each with a raw pointer to the recording device. Their calls append to one shared
 * list in the order they are made and then go on to the wrapped object. Libraries, pipelines,
 * samplers, buffers and textures come back unwrapped, so an address in the list is the one the
 * renderer itself holds. Appending takes no lock, so encoding belongs on one thread at a time.
 */
#pragma once
// A device that forwards everything to a real device and records what the renderer encodes, so
// tests can see which passes ran, what was bound where and which uniforms were passed.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/Device.h"

// What `object` and `index` hold depends on `kind`: binding a texture at slot 1 gives {SetTexture,
// its address, 1}, while a draw of 6 vertices gives {Draw, null, 6}.
struct RecordedCall {
  enum class Kind {
    BeginPass,
    SetPipeline,
    SetVertexBuffer,
    SetTexture,
    SetSampler,
    SetBytes,
    Draw,
    EndPass,
    Blur,
    Commit
  };
  // Not explicit, so that record() can take a braced list such as {Kind::EndPass}.
  RecordedCall(Kind k, const void* o = nullptr, std::size_t i = 0) : kind(k), object(o), index(i) {}
  Kind kind;
  // Good only for comparing identity: the entry doesn't keep the object alive, so it may be gone
  // by the time a test reads the list.
  const void* object = nullptr;  // target texture, pipeline, buffer, texture or sampler; not owned
  std::size_t index = 0;         // binding index, or vertex count for Draw
  // Filled for SetBytes and empty for the other kinds.
  std::vector<unsigned char> bytes;
};

class RecordingDevice : public gpu::Device {
 public:
  explicit RecordingDevice(std::shared_ptr<gpu::Device> inner) : inner_(std::move(inner)) {}
  std::vector<RecordedCall> calls;

  std::string name() const override { return "recording " + inner_->name(); }
  // A null queue is passed on as null instead of being wrapped, so the renderer sees the failure
  // as it would from the real device.
  std::shared_ptr<gpu::CommandQueue> newCommandQueue() override {
    auto queue = inner_->newCommandQueue();
    return queue ? std::make_shared<Queue>(this, std::move(queue)) : nullptr;
  }
  std::shared_ptr<gpu::Library> newLibraryWithSource(const std::string& source, std::string& error) override {
    return inner_->newLibraryWithSource(source, error);
  }
  std::shared_ptr<gpu::RenderPipelineState> newRenderPipelineState(const gpu::RenderPipelineDescriptor& d,
                                                                   std::string& error) override {
    return inner_->newRenderPipelineState(d, error);
  }
  std::shared_ptr<gpu::SamplerState> newSamplerState(const gpu::SamplerDescriptor& d) override {
    return inner_->newSamplerState(d);
  }
  std::shared_ptr<gpu::Buffer> newBuffer(std::size_t length, gpu::ResourceOptions options) override {
    return inner_->newBuffer(length, options);
  }
  std::shared_ptr<gpu::Texture> newTexture(const gpu::TextureDescriptor& d) override { return inner_->newTexture(d); }
  // Wrapped not just to record: the real kernel must be given the real command buffer, which
  // Blur::encode unwraps for it.
  std::shared_ptr<gpu::GaussianBlur> newGaussianBlur(float sigma) override {
    auto blur = inner_->newGaussianBlur(sigma);
    return blur ? std::make_shared<Blur>(this, std::move(blur)) : nullptr;
  }
  std::shared_ptr<gpu::Texture> newDrawableTexture(const gpu::TextureDescriptor& d) override {
    return inner_->newDrawableTexture(d);
  }
  gpu::MediaClock& mediaClock() override { return inner_->mediaClock(); }

  // Counts over the whole list, which nothing here clears: after two frames of 3 passes each,
  // BeginPass gives 6 unless the test emptied `calls` in between.
  std::size_t count(RecordedCall::Kind kind) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.kind == kind ? 1 : 0;
    return n;
  }

 private:
  void record(RecordedCall call) { calls.push_back(std::move(call)); }

  class Encoder : public gpu::RenderCommandEncoder {
   public:
    Encoder(RecordingDevice* owner, std::shared_ptr<gpu::RenderCommandEncoder> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    void setRenderPipelineState(std::shared_ptr<gpu::RenderPipelineState> s) override {
      // The address is read before the pointer is moved on; after the move `s` would be empty and
      // the entry would hold null. The other setters keep the same order.
      owner_->record({RecordedCall::Kind::SetPipeline, s.get()});
      inner_->setRenderPipelineState(std::move(s));
    }
    // The offset is forwarded but not recorded, so two bindings of one buffer at different offsets
    // look alike in the list.
    void setVertexBuffer(std::shared_ptr<gpu::Buffer> b, std::size_t offset, std::size_t index) override {
      owner_->record({RecordedCall::Kind::SetVertexBuffer, b.get(), index});
      inner_->setVertexBuffer(std::move(b), offset, index);
    }
    void setFragmentTexture(std::shared_ptr<gpu::Texture> t, std::size_t index) override {
      owner_->record({RecordedCall::Kind::SetTexture, t.get(), index});
      inner_->setFragmentTexture(std::move(t), index);
    }
    void setFragmentSamplerState(std::shared_ptr<gpu::SamplerState> s, std::size_t index) override {
      owner_->record({RecordedCall::Kind::SetSampler, s.get(), index});
      inner_->setFragmentSamplerState(std::move(s), index);
    }
    void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) override {
      RecordedCall call{RecordedCall::Kind::SetBytes, nullptr, index};
      // Copied, because the caller's memory need only last for this call, while tests read the
      // uniforms later.
      call.bytes.assign(static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + length);
      owner_->record(std::move(call));
      inner_->setFragmentBytes(bytes, length, index);
    }
    void drawPrimitives(gpu::PrimitiveType type, std::size_t start, std::size_t count) override {
      // The vertex count goes in `index`; the primitive type and the start vertex are not kept.
      owner_->record({RecordedCall::Kind::Draw, nullptr, count});
      inner_->drawPrimitives(type, start, count);
    }
    void endEncoding() override {
      owner_->record({RecordedCall::Kind::EndPass});
      inner_->endEncoding();
    }

   private:
    RecordingDevice* owner_;  // Not owned: the device outlives the frames a test records.
    std::shared_ptr<gpu::RenderCommandEncoder> inner_;
  };

  class CommandBuffer : public gpu::CommandBuffer {
   public:
    CommandBuffer(RecordingDevice* owner, std::shared_ptr<gpu::CommandBuffer> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    std::shared_ptr<gpu::RenderCommandEncoder> renderCommandEncoder(const gpu::RenderPassDescriptor& pass) override {
      auto encoder = inner_->renderCommandEncoder(pass);
      // Returning before the record means that a pass the device refused leaves no BeginPass
      // entry.
      if (!encoder) return nullptr;
      // Only the first colour attachment is noted as the pass's target.
      owner_->record({RecordedCall::Kind::BeginPass, pass.colorAttachments[0].texture.get()});
      return std::make_shared<Encoder>(owner_, std::move(encoder));
    }
    // Handlers see the inner buffer; nothing here needs to outlive the commit.
    void addCompletedHandler(CompletedHandler handler) override { inner_->addCompletedHandler(std::move(handler)); }
    void presentDrawable(std::shared_ptr<gpu::Drawable> drawable) override {
      inner_->presentDrawable(std::move(drawable));
    }
    void commit() override {
      // Recorded before forwarding, so the entry is already in the list when the commit sets off
      // any completion handler.
      owner_->record({RecordedCall::Kind::Commit});
      inner_->commit();
    }
    void waitUntilCompleted() override { inner_->waitUntilCompleted(); }
    // Lets Blur::encode reach the real buffer behind the wrapper.
    gpu::CommandBuffer& inner() { return *inner_; }

   private:
    RecordingDevice* owner_;  // Not owned: the device outlives the frames a test records.
    std::shared_ptr<gpu::CommandBuffer> inner_;
  };

  class Queue : public gpu::CommandQueue {
   public:
    Queue(RecordingDevice* owner, std::shared_ptr<gpu::CommandQueue> inner) : owner_(owner), inner_(std::move(inner)) {}
    std::shared_ptr<gpu::CommandBuffer> commandBuffer() override {
      auto buffer = inner_->commandBuffer();
      if (!buffer) return nullptr;
      return std::make_shared<CommandBuffer>(owner_, std::move(buffer));
    }

   private:
    RecordingDevice* owner_;  // Not owned: the device outlives its queues in the tests.
    std::shared_ptr<gpu::CommandQueue> inner_;
  };

  class Blur : public gpu::GaussianBlur {
   public:
    Blur(RecordingDevice* owner, std::shared_ptr<gpu::GaussianBlur> inner) : owner_(owner), inner_(std::move(inner)) {}
    float sigma() const override { return inner_->sigma(); }
    void setEdgeMode(gpu::EdgeMode mode) override { inner_->setEdgeMode(mode); }
    gpu::EdgeMode edgeMode() const override { return inner_->edgeMode(); }
    void encode(gpu::CommandBuffer& commandBuffer, std::shared_ptr<gpu::Texture> source,
                std::shared_ptr<gpu::Texture> destination) override {
      // Only the destination is recorded; the source texture has to be inferred from the passes
      // before it.
      owner_->record({RecordedCall::Kind::Blur, destination.get()});
      // The cast is unchecked: the command buffer must come from a RecordingDevice queue, since
      // passing a bare one is undefined behaviour.
      inner_->encode(static_cast<RecordingDevice::CommandBuffer&>(commandBuffer).inner(), std::move(source),
                     std::move(destination));
    }

   private:
    RecordingDevice* owner_;  // Not owned: the device outlives its kernels in the tests.
    std::shared_ptr<gpu::GaussianBlur> inner_;
  };

  std::shared_ptr<gpu::Device> inner_;
};
