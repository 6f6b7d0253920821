#pragma once
// Command recording: the queue, command buffers with what they record, the render encoder and
// the blur kernel object. A committed buffer holds every object its work uses until it completes.
#include <memory>
#include <variant>
#include <vector>

#include "gpu/Commands.h"
#include "gpu/MetalLayer.h"
#include "gpu/common/CommandLifecycle.h"
#include "gpu/common/FaultPlan.h"
#include "gpu/soft/api/SoftResources.h"
#include "gpu/soft/exec/Timeline.h"

namespace gpu::soft {

class SoftRenderEncoder;

// Bindings in effect at a draw.
struct DrawBindings {
  std::shared_ptr<SoftPipeline> pipeline;
  std::shared_ptr<SoftBuffer> vertexBuffer;
  std::size_t vertexOffset = 0;
  std::array<std::shared_ptr<SoftTexture>, 2> textures;
  std::shared_ptr<SoftSampler> sampler;
  bool hasBytes = false;
  std::size_t bytesOffset = 0;  // into the buffer's byte store
  std::size_t bytesLength = 0;
};

struct DrawRecord {
  DrawBindings bindings;
  PrimitiveType type = PrimitiveType::Triangle;
  std::size_t start = 0, count = 0;
};

struct PassRecord {
  std::shared_ptr<SoftTexture> target;
  LoadAction load = LoadAction::DontCare;
  ClearColor clear;
  std::vector<DrawRecord> draws;
};

struct BlurRecord {
  std::shared_ptr<const std::vector<float>> weights;
  EdgeMode edge = EdgeMode::Zero;
  std::shared_ptr<SoftTexture> source, destination;
};

class SoftCommandBuffer final : public CommandBuffer,
                                public Submission,
                                public std::enable_shared_from_this<SoftCommandBuffer> {
 public:
  SoftCommandBuffer(std::shared_ptr<Timeline> timeline, std::shared_ptr<FaultPlan> faults);
  ~SoftCommandBuffer() override;

  std::shared_ptr<RenderCommandEncoder> renderCommandEncoder(const RenderPassDescriptor& pass) override;
  void addCompletedHandler(CompletedHandler handler) override;
  void presentDrawable(std::shared_ptr<Drawable> drawable) override;
  void commit() override;
  // Returns at once for a buffer never committed, and on the execution thread itself.
  void waitUntilCompleted() override;

  // From the encoder and the blur while recording.
  void appendDraw(std::size_t pass, DrawRecord draw);
  std::size_t storeBytes(const void* bytes, std::size_t length);
  void encoderEnded(const SoftRenderEncoder* encoder);
  void appendBlur(BlurRecord blur);

  void execute(Executors& executors) override;
  bool presents() const override { return !lifecycle_.drawables().empty(); }
  void complete() override;

 private:
  void endOpenEncoder();
  // Runs the pass, and the one after it (`next`, may be null) where that one copies this pass's
  // target and the pass can make the copy as it goes; returns whether it did.
  bool executePass(Executors& executors, const PassRecord& pass, const PassRecord* next);

  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<FaultPlan> faults_;
  std::vector<std::variant<PassRecord, BlurRecord>> work_;
  std::vector<std::byte> bytes_;
  CommandLifecycle lifecycle_;
  OpenEncoder<SoftRenderEncoder> openEncoder_;
};

class SoftRenderEncoder final : public RenderCommandEncoder {
 public:
  SoftRenderEncoder(std::shared_ptr<SoftCommandBuffer> owner, std::size_t pass);
  ~SoftRenderEncoder() override;
  void setRenderPipelineState(std::shared_ptr<RenderPipelineState> state) override;
  void setVertexBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset, std::size_t index) override;
  void setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) override;
  void setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) override;
  void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) override;
  void drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) override;
  void endEncoding() override;

  // The buffer ends an encoder left open when it commits or opens the next pass.
  void close() { open_ = false; }

 private:
  std::shared_ptr<SoftCommandBuffer> owner_;
  std::size_t pass_;
  DrawBindings bindings_;
  bool open_ = true;
};

class SoftCommandQueue final : public CommandQueue {
 public:
  SoftCommandQueue(std::shared_ptr<Timeline> timeline, std::shared_ptr<FaultPlan> faults)
      : timeline_(std::move(timeline)), faults_(std::move(faults)) {}
  std::shared_ptr<CommandBuffer> commandBuffer() override;

 private:
  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<FaultPlan> faults_;
};

class SoftGaussianBlur final : public GaussianBlur {
 public:
  SoftGaussianBlur(float sigma, std::shared_ptr<const std::vector<float>> weights)
      : sigma_(sigma), weights_(std::move(weights)) {}
  float sigma() const override { return sigma_; }
  void setEdgeMode(EdgeMode mode) override { edge_ = mode; }
  EdgeMode edgeMode() const override { return edge_; }
  // Ignored for a command buffer or textures of another device.
  void encode(CommandBuffer& commandBuffer, std::shared_ptr<Texture> source,
              std::shared_ptr<Texture> destination) override;

 private:
  float sigma_;
  EdgeMode edge_ = EdgeMode::Zero;
  std::shared_ptr<const std::vector<float>> weights_;
};

}  // namespace gpu::soft
