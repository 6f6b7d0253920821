#pragma once
// Command recording straight into Vulkan command buffers: the queue (with a pool of command
// buffers, fences and semaphores reused across frames), the command buffer, the render encoder
// and the Gaussian blur. A committed buffer holds every object its work uses until it completes.
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "gpu/Commands.h"
#include "gpu/MetalLayer.h"
#include "gpu/common/CommandLifecycle.h"
#include "gpu/vulkan/Completion.h"
#include "gpu/vulkan/Faults.h"
#include "gpu/vulkan/VulkanResources.h"

namespace gpu::vulkan {

class VulkanRenderEncoder;
class Swapchain;

// What one command buffer records into: its own pool (so recording and reset need no lock),
// the buffer and a fence for the completion thread.
struct CommandSlot {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

class CommandSlots {
 public:
  explicit CommandSlots(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  ~CommandSlots();
  // A slot reset and ready to record, or none.
  std::optional<CommandSlot> take();
  void giveBack(const CommandSlot& slot);

 private:
  std::shared_ptr<Context> context_;
  std::mutex mutex_;
  std::vector<CommandSlot> free_;
};

class VulkanCommandBuffer final : public CommandBuffer,
                                  public Submitted,
                                  public std::enable_shared_from_this<VulkanCommandBuffer> {
 public:
  VulkanCommandBuffer(std::shared_ptr<Context> context, std::shared_ptr<CommandSlots> slots, CommandSlot slot,
                      std::shared_ptr<Completion> completion, std::shared_ptr<FaultPlan> faults);
  ~VulkanCommandBuffer() override;

  std::shared_ptr<RenderCommandEncoder> renderCommandEncoder(const RenderPassDescriptor& pass) override;
  void addCompletedHandler(CompletedHandler handler) override;
  void presentDrawable(std::shared_ptr<Drawable> drawable) override;
  void commit() override;
  // Returns at once for a buffer never committed, and on the completion thread itself.
  void waitUntilCompleted() override;

  void waitForGpu() override;
  void complete() override;

  // From the encoder and the blur while recording.
  VkCommandBuffer recording() const { return slot_.buffer; }
  Context& context() const { return *context_; }
  bool committed() const { return lifecycle_.committed(); }
  void hold(std::shared_ptr<const void> object) { held_.push_back(std::move(object)); }
  void encoderEnded(const VulkanRenderEncoder* encoder);
  // Ends an open encoder so that work outside a render pass (the blur) can be recorded.
  void endOpenEncoder();
  // Opens a render pass on `target` and sets the viewport; false when it cannot be opened.
  bool beginPass(VulkanTexture& target, LoadAction load, const ClearColor& clear, StoreAction store);

 private:
  std::shared_ptr<Context> context_;
  std::shared_ptr<CommandSlots> slots_;
  CommandSlot slot_;
  std::shared_ptr<Completion> completion_;
  std::shared_ptr<FaultPlan> faults_;
  std::vector<std::shared_ptr<const void>> held_;
  CommandLifecycle lifecycle_;
  OpenEncoder<VulkanRenderEncoder> openEncoder_;
  bool submitted_ = false;
  bool finished_ = false;  // submitted, and the wait for it found the device alive
};

class VulkanRenderEncoder final : public RenderCommandEncoder {
 public:
  // `target` none: the pass records nothing (a missing or unfit target drops the pass).
  VulkanRenderEncoder(std::shared_ptr<VulkanCommandBuffer> owner, std::shared_ptr<VulkanTexture> target);
  ~VulkanRenderEncoder() override;
  void setRenderPipelineState(std::shared_ptr<RenderPipelineState> state) override;
  void setVertexBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset, std::size_t index) override;
  void setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) override;
  void setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) override;
  void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) override;
  void drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) override;
  void endEncoding() override;

  // The buffer ends an encoder left open when it commits or opens the next pass.
  void close();

 private:
  std::shared_ptr<VulkanCommandBuffer> owner_;
  std::shared_ptr<VulkanTexture> target_;
  std::shared_ptr<VulkanPipeline> pipeline_;
  std::shared_ptr<VulkanBuffer> vertexBuffer_;
  std::size_t vertexOffset_ = 0;
  std::array<std::shared_ptr<VulkanTexture>, 2> textures_;
  std::shared_ptr<VulkanSampler> sampler_;
  std::array<std::byte, kPushConstantBytes> bytes_{};
  std::size_t bytesLength_ = 0;
  VkPipeline bound_ = VK_NULL_HANDLE;
  bool ordered_ = false;  // the pass lets fragments read the target
  bool open_ = true;
};

class VulkanCommandQueue final : public CommandQueue {
 public:
  VulkanCommandQueue(std::shared_ptr<Context> context, std::shared_ptr<Completion> completion,
                     std::shared_ptr<FaultPlan> faults)
      : context_(context),
        slots_(std::make_shared<CommandSlots>(context)),
        completion_(std::move(completion)),
        faults_(std::move(faults)) {}
  std::shared_ptr<CommandBuffer> commandBuffer() override;

 private:
  std::shared_ptr<Context> context_;
  std::shared_ptr<CommandSlots> slots_;
  std::shared_ptr<Completion> completion_;
  std::shared_ptr<FaultPlan> faults_;
};

class VulkanGaussianBlur final : public GaussianBlur {
 public:
  // `parameters`: the radius with zero edges, then with clamped edges (ivec2 each).
  VulkanGaussianBlur(std::shared_ptr<Context> context, float sigma, std::shared_ptr<VulkanBuffer> weights,
                     std::array<std::shared_ptr<VulkanBuffer>, 2> parameters)
      : context_(std::move(context)), sigma_(sigma), weights_(std::move(weights)), parameters_(std::move(parameters)) {}
  float sigma() const override { return sigma_; }
  void setEdgeMode(EdgeMode mode) override { edge_ = mode; }
  EdgeMode edgeMode() const override { return edge_; }
  // Ignored for a command buffer or textures of another device, or textures of two sizes.
  void encode(CommandBuffer& commandBuffer, std::shared_ptr<Texture> source,
              std::shared_ptr<Texture> destination) override;

 private:
  std::shared_ptr<Context> context_;
  float sigma_;
  EdgeMode edge_ = EdgeMode::Zero;
  std::shared_ptr<VulkanBuffer> weights_;
  std::array<std::shared_ptr<VulkanBuffer>, 2> parameters_;
  std::mutex rowsMutex_;
  std::shared_ptr<VulkanTexture> rows_;  // the horizontal half's float result, kept for the next frame
};

}  // namespace gpu::vulkan
