#pragma once
// The device's objects: holders of Vulkan handles, each keeping the context alive. Nothing here
// records GPU work except the one-time uploads and readbacks of textures.
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gpu/Resources.h"
#include "gpu/common/SourceScan.h"
#include "gpu/vulkan/Context.h"

namespace gpu::vulkan {

using Stage = gpu::ShaderStage;

class Swapchain;

// A swap-chain image handed out as a drawable: its chain and index, and the semaphore its
// acquisition signals, which the presenting submission waits on.
struct PresentTarget {
  std::weak_ptr<Swapchain> chain;
  std::uint32_t imageIndex = 0;
  VkSemaphore acquired = VK_NULL_HANDLE;
  std::uint64_t token = 0;  // the chain's name for this acquisition
};

// A buffer in host-visible, coherent memory, mapped for its whole life: the CPU writes it and the
// GPU reads it without a copy.
class VulkanBuffer final : public Buffer {
 public:
  static std::shared_ptr<VulkanBuffer> make(std::shared_ptr<Context> context, std::size_t length,
                                            VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  ~VulkanBuffer() override;
  void* contents() override { return mapped_; }
  std::size_t length() const override { return length_; }
  VkBuffer handle() const { return buffer_; }
  const Context* context() const { return context_.get(); }

 private:
  explicit VulkanBuffer(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  std::shared_ptr<Context> context_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  void* mapped_ = nullptr;
  std::size_t length_ = 0;
};

// An image kept in the general layout (a swap-chain image: undefined, then presentable), with
// one view and, once it is drawn into, one framebuffer.
class VulkanTexture final : public Texture {
 public:
  // None for an invalid format or size, or when memory or the image cannot be had. Contents
  // start as zero.
  static std::shared_ptr<VulkanTexture> make(std::shared_ptr<Context> context, const TextureDescriptor& descriptor);
  // A float target for the blur's horizontal half, not visible to the renderer.
  static std::shared_ptr<VulkanTexture> makeFloat(std::shared_ptr<Context> context, std::size_t width,
                                                  std::size_t height);
  // A swap-chain image: the chain owns the image, this the view and framebuffer; `chain` (the
  // swap chain's owner) is kept until they are gone.
  static std::shared_ptr<VulkanTexture> wrapSwapchainImage(std::shared_ptr<Context> context, VkImage image,
                                                           PixelFormat format, std::size_t width, std::size_t height,
                                                           bool ordered, std::shared_ptr<const void> chain);
  ~VulkanTexture() override;

  PixelFormat pixelFormat() const override { return format_; }
  std::size_t width() const override { return width_; }
  std::size_t height() const override { return height_; }
  TextureUsage usage() const override { return usage_; }
  // Regions outside the texture, other mipmap levels and short rows are ignored.
  void replaceRegion(const Region& region, std::size_t mipmapLevel, const void* bytes,
                     std::size_t bytesPerRow) override;
  // Waits for the GPU's copy; the caller waits for the work that writes the texture first.
  void getBytes(void* bytes, std::size_t bytesPerRow, const Region& region, std::size_t mipmapLevel) const override;

  VkImage image() const { return image_; }
  VkImageView view() const { return view_; }
  VkFormat vkFormat() const { return vkFormat_; }
  bool presentable() const { return presentable_; }
  // A render pass of the interface may target it (render-target usage).
  bool renderable() const { return renderable_; }
  // The device's own passes (the blur) may write it: render-target or shader-write usage.
  bool writable() const { return writable_; }
  // Passes into it let fragments read it in order (it is also their input attachment).
  bool ordered() const { return ordered_; }
  const Context* context() const { return context_.get(); }
  // Set by the chain each time the image is acquired; read when the presenting buffer commits.
  void setPresentTarget(const PresentTarget& target) { presentTarget_ = target; }
  const PresentTarget* presentTarget() const { return presentable_ ? &presentTarget_ : nullptr; }
  // The framebuffer for passes into this texture (any render pass of its format); null on failure.
  VkFramebuffer framebuffer(VkRenderPass compatible);

 private:
  explicit VulkanTexture(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  bool regionFits(const Region& region, std::size_t mipmapLevel, std::size_t bytesPerRow) const;
  bool createImage(VkImageUsageFlags usage);
  bool createView();

  std::shared_ptr<Context> context_;
  PixelFormat format_ = PixelFormat::Invalid;
  VkFormat vkFormat_ = VK_FORMAT_UNDEFINED;
  std::size_t width_ = 0, height_ = 0;
  TextureUsage usage_ = Usage::Unknown;
  bool presentable_ = false;
  bool renderable_ = false;
  bool writable_ = false;
  bool ordered_ = false;
  bool ownsImage_ = true;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  std::mutex framebufferMutex_;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  PresentTarget presentTarget_;
  std::shared_ptr<const void> chain_;  // a swap-chain image's chain, let go after the view
};

// The shaders sample in their own code, as the software device does (see shaders/sample.glsl);
// they read the filters and address modes from the sampler's small uniform buffer.
class VulkanSampler final : public SamplerState {
 public:
  static std::shared_ptr<VulkanSampler> make(std::shared_ptr<Context> context, const SamplerDescriptor& descriptor);
  ~VulkanSampler() override;
  VkSampler handle() const { return sampler_; }
  const std::shared_ptr<VulkanBuffer>& mode() const { return mode_; }
  const Context* context() const { return context_.get(); }

 private:
  explicit VulkanSampler(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  std::shared_ptr<Context> context_;
  VkSampler sampler_ = VK_NULL_HANDLE;
  std::shared_ptr<VulkanBuffer> mode_;
};

// One of the five compiled functions, under the name the source declares.
class VulkanFunction final : public Function {
 public:
  VulkanFunction(std::string name, Shader shader, Stage stage, const Context* context)
      : name_(std::move(name)), shader_(shader), stage_(stage), context_(context) {}
  const std::string& name() const override { return name_; }
  Shader shader() const { return shader_; }
  Stage stage() const { return stage_; }
  const Context* context() const { return context_; }

 private:
  std::string name_;
  Shader shader_;
  Stage stage_;
  const Context* context_;  // Not owned: only compared, to refuse another device's function.
};

// The compiled functions of the renderer's program, by name and stage.
struct CompiledFunction {
  const char* name;
  Shader shader;
  Stage stage;
};
inline constexpr CompiledFunction kCompiledFunctions[] = {
    {"v_main", Shader::VMain, Stage::Vertex},   {"f_main", Shader::FMain, Stage::Fragment},
    {"v_post", Shader::VPost, Stage::Vertex},   {"f_copy", Shader::FCopy, Stage::Fragment},
    {"f_post", Shader::FPost, Stage::Fragment},
};

class VulkanLibrary final : public Library {
 public:
  VulkanLibrary(std::map<std::string, Stage> declared, const Context* context)
      : declared_(std::move(declared)), context_(context) {}
  // A compiled function declared in the source with its own stage; else none.
  std::shared_ptr<Function> newFunctionWithName(const std::string& name) override;

 private:
  std::map<std::string, Stage> declared_;
  const Context* context_;  // Not owned: handed to the functions for the pipeline's check.
};

// What a pipeline's functions bind, so a draw pushes only those descriptors.
struct PipelineBindings {
  bool vertices = false;  // v_main's buffer 0
  int textures = 0;       // fragment textures read
  bool uniforms = false;  // f_post's PostU
};

// How a pipeline is made, kept so that it can be made for either kind of render pass.
struct PipelineRecipe {
  Shader vertex = Shader::VPost;
  Shader fragment = Shader::FCopy;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkPipelineColorBlendAttachmentState blend{};  // the fixed-function blender's state
  std::array<std::int32_t, 6> factors{};        // a blending shader's: RGB and alpha factors, operations
};

class VulkanPipeline final : public RenderPipelineState {
 public:
  VulkanPipeline(std::shared_ptr<Context> context, const PipelineRecipe& recipe, PixelFormat format,
                 PipelineBindings bindings)
      : context_(std::move(context)), recipe_(recipe), format_(format), bindings_(bindings) {}
  ~VulkanPipeline() override;
  // The pipeline for render passes whose target the fragments read in order (blending in the
  // shader) or not; made on first use, null when it cannot be made.
  VkPipeline handle(bool ordered);
  // Whether draws in a pass of that kind read the target (its descriptor must be bound).
  bool readsTarget(bool ordered) const { return ordered && recipe_.blend.blendEnable == VK_TRUE; }
  PixelFormat colorFormat() const { return format_; }
  const PipelineBindings& bindings() const { return bindings_; }
  const Context* context() const { return context_.get(); }

 private:
  std::shared_ptr<Context> context_;
  PipelineRecipe recipe_;
  PixelFormat format_;
  PipelineBindings bindings_;
  std::mutex mutex_;
  VkPipeline plain_ = VK_NULL_HANDLE;
  VkPipeline ordered_ = VK_NULL_HANDLE;
};

}  // namespace gpu::vulkan
