/*
 * Makes and frees the Vulkan buffers, images, samplers and pipelines behind the shared GPU
 * interface. The factories return null on failure and let the destructor of the partly built
 * object release what it already has, so a handle must be null whenever it is not owned. Textures
 * made here are moved once into the general layout, and uploads and readbacks leave that layout
 * only within a single command buffer and go back to it. Pixel transfers pass through a temporary
 * mapped buffer and the context's runOnce. Framebuffers and pipelines are created on first use
 * under a mutex and then kept.
 */
#include "gpu/vulkan/VulkanResources.h"

#include <cstring>
#include <new>
#include <vector>

namespace gpu::vulkan {
namespace {

// Upper bound on width and height even where the device allows more; VulkanTexture::make takes the
// smaller of the two limits.
constexpr std::size_t kMaxDimension = 16384;

// A buffer with memory of the wanted properties, mapped when host-visible. Returns false and
// leaves nothing behind on failure.
bool makeBuffer(Context& c, std::size_t length, VkBufferUsageFlags usage, VkBuffer& buffer, VkDeviceMemory& memory,
                void** mapped) {
  // Works in the order Vulkan demands: create the buffer, ask what memory it needs, allocate,
  // bind, then map.
  const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                .size = length,
                                .usage = usage,
                                .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
  if (vkCreateBuffer(c.device, &info, nullptr, &buffer) != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetBufferMemoryRequirements(c.device, buffer, &needs);
  // Coherent memory lets CPU writes through the mapping reach the device without explicit flushes.
  const auto type =
      c.memoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // The size comes from needs.size, which can exceed length because of alignment. Index 0 is only
  // a filler for a missing type: the test of type below fails before the allocation can use it.
  const VkMemoryAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                      .allocationSize = needs.size,
                                      .memoryTypeIndex = type.value_or(0)};
  // The allocation and the mapping go through lossBefore with their own fault kinds, so a test can
  // make the device appear lost at either step.
  if (!type || c.lossBefore(FaultKind::LossAtAllocate,
                            [&] { return vkAllocateMemory(c.device, &allocate, nullptr, &memory); }) != VK_SUCCESS) {
    // Clears whatever a failed call left in the handle, so that the cleanup below does not free
    // it.
    memory = VK_NULL_HANDLE;
  } else if (vkBindBufferMemory(c.device, buffer, memory, 0) == VK_SUCCESS && c.lossBefore(FaultKind::LossAtMap, [&] {
               return vkMapMemory(c.device, memory, 0, VK_WHOLE_SIZE, 0, mapped);
             }) == VK_SUCCESS) {
    return true;
  }
  // Shared exit for a failure after the buffer was created. Freeing memory also ends a mapping,
  // and both handles are reset because the callers' destructors test them.
  if (memory) vkFreeMemory(c.device, memory, nullptr);
  vkDestroyBuffer(c.device, buffer, nullptr);
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  return false;
}

// A mapped transfer buffer that frees itself.
struct Staging {
  Context& c;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  // A failure is not thrown but shows as a false operator bool, so callers must test the object
  // before using mapped. Both transfer directions are enabled, which lets uploads and readbacks
  // share the type.
  Staging(Context& context, std::size_t length) : c(context) {
    makeBuffer(c, length, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory, &mapped);
  }
  ~Staging() {
    if (memory) vkFreeMemory(c.device, memory, nullptr);
    if (buffer) vkDestroyBuffer(c.device, buffer, nullptr);
  }
  explicit operator bool() const { return buffer != VK_NULL_HANDLE; }
};

// Zero row length and image height tell Vulkan that the buffer is tightly packed to the extent.
// Callers therefore have to remove and restore their own row padding. The size_t values are
// narrowed here, so the region must have passed regionFits first.
VkBufferImageCopy copyRegion(const Region& r) {
  return VkBufferImageCopy{
      .bufferOffset = 0,
      .bufferRowLength = 0,
      .bufferImageHeight = 0,
      .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
      .imageOffset = {static_cast<std::int32_t>(r.origin.x), static_cast<std::int32_t>(r.origin.y), 0},
      .imageExtent = {static_cast<std::uint32_t>(r.size.width), static_cast<std::uint32_t>(r.size.height), 1}};
}

// A layout change of the whole image that waits for everything before it.
void transition(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  const VkImageMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                     .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
                                     .dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                                     .oldLayout = from,
                                     .newLayout = to,
                                     .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                     .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                     .image = image,
                                     .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
}

// Anything other than Linear becomes nearest, so VulkanSampler::make checks the enum values
// itself.
VkFilter filter(SamplerMinMagFilter f) {
  return f == SamplerMinMagFilter::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

std::optional<VkSamplerAddressMode> addressMode(SamplerAddressMode m) {
  switch (m) {
    case SamplerAddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case SamplerAddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case SamplerAddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    // The shaders address texels themselves (shaders/sample.glsl); the Vulkan sampler is not used
    // for filtering, so any mode stands in for it.
    case SamplerAddressMode::MirrorClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Needs a border colour, which the software device does not offer either.
    case SamplerAddressMode::ClampToZero: break;
  }
  // Covers ClampToZero and values outside the enum; VulkanSampler::make then returns null.
  return std::nullopt;
}

}  // namespace

std::shared_ptr<VulkanBuffer> VulkanBuffer::make(std::shared_ptr<Context> context, std::size_t length,
                                                 VkBufferUsageFlags usage) {
  // Vulkan does not allow a buffer of size zero, so an empty request ends here.
  if (length == 0 || !context) return nullptr;
  std::shared_ptr<VulkanBuffer> b(new (std::nothrow) VulkanBuffer(std::move(context)));
  if (!b) return nullptr;
  // makeBuffer leaves both handles null on failure, so the destructor of b has nothing to free.
  if (!makeBuffer(*b->context_, length, usage, b->buffer_, b->memory_, &b->mapped_)) return nullptr;
  // New device memory has undefined contents; callers get zeros instead. The mapping lasts as long
  // as the buffer.
  std::memset(b->mapped_, 0, length);
  b->length_ = length;
  return b;
}

// Nothing here waits for the GPU, so whoever submits work with this buffer must hold a reference
// until that work has finished.
VulkanBuffer::~VulkanBuffer() {
  if (memory_) vkFreeMemory(context_->device, memory_, nullptr);
  if (buffer_) vkDestroyBuffer(context_->device, buffer_, nullptr);
}

// A 2-D optimal-tiling image of the texture's format and size in device memory (else any), bound
// and with its view: false when any step fails.
bool VulkanTexture::createImage(VkImageUsageFlags usage) {
  Context& c = *context_;
  const VkImageCreateInfo info{.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                               .imageType = VK_IMAGE_TYPE_2D,
                               .format = vkFormat_,
                               .extent = {static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_), 1},
                               .mipLevels = 1,
                               .arrayLayers = 1,
                               .samples = VK_SAMPLE_COUNT_1_BIT,
                               .tiling = VK_IMAGE_TILING_OPTIMAL,
                               .usage = usage,
                               .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
                               .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
  if (vkCreateImage(c.device, &info, nullptr, &image_) != VK_SUCCESS) {
    image_ = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(c.device, image_, &needs);
  auto type = c.memoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // A required mask of 0 accepts any memory type the image allows, at the possible cost of speed.
  if (!type) type = c.memoryType(needs.memoryTypeBits, 0);
  const VkMemoryAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                      .allocationSize = needs.size,
                                      .memoryTypeIndex = type.value_or(0)};
  if (!type || c.lossBefore(FaultKind::LossAtAllocate,
                            [&] { return vkAllocateMemory(c.device, &allocate, nullptr, &memory_); }) != VK_SUCCESS) {
    memory_ = VK_NULL_HANDLE;
    return false;
  }
  // The view comes after the binding because Vulkan requires an image to have memory before a view
  // of it is made.
  return vkBindImageMemory(c.device, image_, memory_, 0) == VK_SUCCESS && createView();
}

std::shared_ptr<VulkanTexture> VulkanTexture::make(std::shared_ptr<Context> context, const TextureDescriptor& d) {
  const VkFormat format = toVkFormat(d.pixelFormat);
  // Rejects a format without a Vulkan counterpart and empty sizes, which Vulkan does not allow.
  if (!context || format == VK_FORMAT_UNDEFINED || d.width == 0 || d.height == 0) return nullptr;
  // The context is read here, before it is moved into the texture below; after that only
  // t->context_ may be used.
  const std::size_t limit = std::min<std::size_t>(kMaxDimension, context->properties.limits.maxImageDimension2D);
  if (d.width > limit || d.height > limit) return nullptr;
  std::shared_ptr<VulkanTexture> t(new (std::nothrow) VulkanTexture(std::move(context)));
  if (!t) return nullptr;
  Context& c = *t->context_;
  t->format_ = d.pixelFormat;
  t->vkFormat_ = format;
  t->width_ = d.width;
  t->height_ = d.height;
  t->usage_ = d.usage;
  t->renderable_ = (d.usage & Usage::RenderTarget) != 0;
  t->writable_ = (d.usage & (Usage::RenderTarget | Usage::ShaderWrite)) != 0;
  // Every texture can be sampled and copied. Render targets can be drawn into, and so can
  // shader-writable textures, which the blur writes through a render pass.
  VkImageUsageFlags usage =
      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (t->writable_) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Ordered means that a shader can read the target it draws into, which Vulkan exposes as an
  // input attachment. The usage flag must be given at image creation and cannot be added later.
  t->ordered_ = t->writable_ && c.orderedTargetReads;
  if (t->ordered_) usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
  if (!t->createImage(usage)) return nullptr;
  // Into the layout it keeps for life, cleared to zero like fresh memory.
  const VkImage image = t->image_;
  // The clear needs the transfer layout or the general one, so the image goes from undefined to
  // transfer destination and then to general. Only the handle is captured, and t keeps the image
  // alive during the call.
  const bool ready = t->context_->runOnce([image](VkCommandBuffer cb) {
    transition(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
  });
  if (!ready) return nullptr;
  return t;
}

// A four-channel float target of 16 bytes per texel. It has no transfer usage, so it cannot be
// cleared or copied by transfer commands, and its contents are undefined until a pass draws into
// it.
std::shared_ptr<VulkanTexture> VulkanTexture::makeFloat(std::shared_ptr<Context> context, std::size_t width,
                                                        std::size_t height) {
  if (!context || width == 0 || height == 0) return nullptr;
  std::shared_ptr<VulkanTexture> t(new (std::nothrow) VulkanTexture(std::move(context)));
  if (!t) return nullptr;
  t->vkFormat_ = VK_FORMAT_R32G32B32A32_SFLOAT;
  t->width_ = width;
  t->height_ = height;
  t->renderable_ = true;
  t->writable_ = true;
  if (!t->createImage(VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) return nullptr;
  const VkImage image = t->image_;
  const bool ready = t->context_->runOnce([image](VkCommandBuffer cb) {
    // The image is new, so there is no earlier access to wait for: the source access is 0 and the
    // stage is the top of the pipe. Only later colour writes have to wait for the layout change.
    const VkImageMemoryBarrier toGeneral{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                         .srcAccessMask = 0,
                                         .dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                         .oldLayout = VK_IMAGE_LAYOUT_UNDEFINED,
                                         .newLayout = VK_IMAGE_LAYOUT_GENERAL,
                                         .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                         .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                         .image = image,
                                         .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &toGeneral);
  });
  if (!ready) return nullptr;
  return t;
}

// Only the view belongs to the texture made here; image and memory stay with the swap chain. No
// layout change is recorded, so the code that uses the image has to handle its layout.
std::shared_ptr<VulkanTexture> VulkanTexture::wrapSwapchainImage(std::shared_ptr<Context> context, VkImage image,
                                                                 PixelFormat format, std::size_t width,
                                                                 std::size_t height, bool ordered,
                                                                 std::shared_ptr<const void> chain) {
  std::shared_ptr<VulkanTexture> t(new (std::nothrow) VulkanTexture(std::move(context)));
  if (!t) return nullptr;
  t->ownsImage_ = false;
  // Makes replaceRegion and getBytes return without touching the image.
  t->presentable_ = true;
  t->renderable_ = true;
  t->writable_ = true;
  t->ordered_ = ordered;
  // Holding the chain keeps the image valid for as long as this texture and its view exist.
  t->chain_ = std::move(chain);
  t->image_ = image;
  t->format_ = format;
  t->vkFormat_ = toVkFormat(format);
  t->width_ = width;
  t->height_ = height;
  t->usage_ = Usage::RenderTarget;
  if (!t->createView()) return nullptr;
  return t;
}

// Needs image_ and vkFormat_ to be set. On failure view_ is reset to null so that the destructor
// skips it.
bool VulkanTexture::createView() {
  const VkImageViewCreateInfo info{.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                   .image = image_,
                                   .viewType = VK_IMAGE_VIEW_TYPE_2D,
                                   .format = vkFormat_,
                                   .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
  if (vkCreateImageView(context_->device, &info, nullptr, &view_) != VK_SUCCESS) {
    view_ = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Goes from user to used: the framebuffer refers to the view, the view to the image, and the image
// to its memory. A wrapped swap-chain image is left alone, and its memory_ was never set.
VulkanTexture::~VulkanTexture() {
  const VkDevice device = context_->device;
  if (framebuffer_) vkDestroyFramebuffer(device, framebuffer_, nullptr);
  if (view_) vkDestroyImageView(device, view_, nullptr);
  if (ownsImage_ && image_) vkDestroyImage(device, image_, nullptr);
  if (memory_) vkFreeMemory(device, memory_, nullptr);
}

// The first caller's render pass shapes the one cached framebuffer, so every later pass must be
// compatible with it. Returns null for a texture that cannot be written. A failed creation leaves
// the cache empty, and the next call tries again.
VkFramebuffer VulkanTexture::framebuffer(VkRenderPass compatible) {
  std::lock_guard lock(framebufferMutex_);
  if (framebuffer_ || !writable_) return framebuffer_;
  const VkFramebufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
                                     .renderPass = compatible,
                                     .attachmentCount = 1,
                                     .pAttachments = &view_,
                                     .width = static_cast<std::uint32_t>(width_),
                                     .height = static_cast<std::uint32_t>(height_),
                                     .layers = 1};
  if (vkCreateFramebuffer(context_->device, &info, nullptr, &framebuffer_) != VK_SUCCESS) framebuffer_ = VK_NULL_HANDLE;
  return framebuffer_;
}

bool VulkanTexture::regionFits(const Region& r, std::size_t mipmapLevel, std::size_t bytesPerRow) const {
  // Testing the origin before subtracting keeps the unsigned difference from wrapping. In a
  // texture 100 wide, x = 90 with width 20 fails because 20 > 10, and x = 120 fails before 100 -
  // 120 is computed. The factor 4 is the bytes per texel of the 8-bit formats.
  return mipmapLevel == 0 && r.origin.z == 0 && r.size.depth == 1 && r.size.width > 0 && r.size.height > 0 &&
         r.origin.x <= width_ && r.size.width <= width_ - r.origin.x && r.origin.y <= height_ &&
         r.size.height <= height_ - r.origin.y && bytesPerRow >= r.size.width * 4;
}

void VulkanTexture::replaceRegion(const Region& r, std::size_t mipmapLevel, const void* bytes,
                                  std::size_t bytesPerRow) {
  // Bad input is ignored without a report. The check for an invalid format also matters for float
  // textures, whose texels are not 4 bytes.
  if (!bytes || presentable_ || format_ == PixelFormat::Invalid || !regionFits(r, mipmapLevel, bytesPerRow)) return;
  const std::size_t row = r.size.width * 4;
  Staging staging(*context_, row * r.size.height);
  if (!staging) return;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  // Packs the rows. For a region 10 wide with bytesPerRow 64, row 2 is read at byte 128 and
  // written at byte 80.
  for (std::size_t y = 0; y < r.size.height; ++y)
    std::memcpy(static_cast<std::uint8_t*>(staging.mapped) + y * row, in + y * bytesPerRow, row);
  const VkBufferImageCopy copy = copyRegion(r);
  const VkImage image = image_;
  const VkBuffer buffer = staging.buffer;
  // The staging buffer is freed when this method returns, so it relies on runOnce having finished
  // the copy by then.
  context_->runOnce([&](VkCommandBuffer cb) {
    transition(cb, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkCmdCopyBufferToImage(cb, buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
  });
}

void VulkanTexture::getBytes(void* bytes, std::size_t bytesPerRow, const Region& r, std::size_t mipmapLevel) const {
  if (!bytes || presentable_ || format_ == PixelFormat::Invalid || !regionFits(r, mipmapLevel, bytesPerRow)) return;
  const std::size_t row = r.size.width * 4;
  // The destination for the GPU copy; the caller's memory is written only after the copy has
  // succeeded.
  Staging staging(*context_, row * r.size.height);
  if (!staging) return;
  const VkBufferImageCopy copy = copyRegion(r);
  const VkImage image = image_;
  const VkBuffer buffer = staging.buffer;
  // On failure the caller's bytes stay as they were. The image returns to the general layout in
  // the same command buffer, since all other code expects it there.
  if (!context_->runOnce([&](VkCommandBuffer cb) {
        transition(cb, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &copy);
        transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
      }))
    return;
  auto* out = static_cast<std::uint8_t*>(bytes);
  // The reverse of the packing in replaceRegion: padding between the caller's rows is skipped, not
  // overwritten.
  for (std::size_t y = 0; y < r.size.height; ++y)
    std::memcpy(out + y * bytesPerRow, static_cast<const std::uint8_t*>(staging.mapped) + y * row, row);
}

std::shared_ptr<VulkanSampler> VulkanSampler::make(std::shared_ptr<Context> context, const SamplerDescriptor& d) {
  const bool filtersValid =
      (d.minFilter == SamplerMinMagFilter::Nearest || d.minFilter == SamplerMinMagFilter::Linear) &&
      (d.magFilter == SamplerMinMagFilter::Nearest || d.magFilter == SamplerMinMagFilter::Linear);
  // Both axes must map to a Vulkan mode, or no sampler is made.
  const auto s = addressMode(d.sAddressMode), t = addressMode(d.tAddressMode);
  if (!context || !filtersValid || !s || !t) return nullptr;
  // The context is copied here because it is moved into the mode buffer just below.
  std::shared_ptr<VulkanSampler> sampler(new (std::nothrow) VulkanSampler(context));
  if (!sampler) return nullptr;
  sampler->mode_ = VulkanBuffer::make(std::move(context), 4 * sizeof(std::int32_t));
  if (!sampler->mode_) return nullptr;
  // The shaders read these four numbers, so their order and the enum values are fixed by them.
  // They keep the requested mode, such as MirrorClampToEdge, which the Vulkan sampler below
  // replaces with a plain clamp.
  const std::int32_t mode[4] = {static_cast<std::int32_t>(d.minFilter), static_cast<std::int32_t>(d.magFilter),
                                static_cast<std::int32_t>(d.sAddressMode), static_cast<std::int32_t>(d.tAddressMode)};
  std::memcpy(sampler->mode_->contents(), mode, sizeof mode);
  const VkSamplerCreateInfo info{.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
                                 .magFilter = filter(d.magFilter),
                                 .minFilter = filter(d.minFilter),
                                 .mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST,
                                 .addressModeU = *s,
                                 .addressModeV = *t,
                                 .addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                 .maxLod = 0.0f};
  if (vkCreateSampler(sampler->context_->device, &info, nullptr, &sampler->sampler_) != VK_SUCCESS) {
    sampler->sampler_ = VK_NULL_HANDLE;
    return nullptr;
  }
  return sampler;
}

VulkanSampler::~VulkanSampler() {
  if (sampler_) vkDestroySampler(context_->device, sampler_, nullptr);
}

std::shared_ptr<Function> VulkanLibrary::newFunctionWithName(const std::string& name) {
  // A function must be declared in the source and also be in the compiled table with the same
  // stage. A known name declared for the other stage gives null.
  const auto declared = declared_.find(name);
  if (declared == declared_.end()) return nullptr;
  for (const CompiledFunction& f : kCompiledFunctions)
    if (name == f.name && f.stage == declared->second)
      return std::make_shared<VulkanFunction>(name, f.shader, f.stage, context_);
  return nullptr;
}

// Render passes with and without ordered target reads need separate pipelines, so each kind has
// its own slot, filled on first use. The mutex keeps two threads from building the same one and
// leaking a handle. The caller does not own the result, which lasts only as long as this object.
VkPipeline VulkanPipeline::handle(bool ordered) {
  std::lock_guard lock(mutex_);
  VkPipeline& slot = ordered ? ordered_ : plain_;
  // A slot left null by a failed creation is tried again on the next call.
  if (slot) return slot;
  if (readsTarget(ordered)) {
    // The blending variant of the fragment shader reads the target and computes the blend from
    // recipe_.factors. Fixed-function blending must be off here, or the result would be blended
    // twice.
    VkPipelineColorBlendAttachmentState none = recipe_.blend;
    none.blendEnable = VK_FALSE;
    slot = context_->createPipeline(recipe_.vertex, blendingVariant(recipe_.fragment), recipe_.format, none, true,
                                    recipe_.factors.data());
  } else {
    slot = context_->createPipeline(recipe_.vertex, recipe_.fragment, recipe_.format, recipe_.blend, ordered);
  }
  return slot;
}

// Either slot may be empty, as a pipeline is built only for the kinds of pass it was asked for.
VulkanPipeline::~VulkanPipeline() {
  if (plain_) vkDestroyPipeline(context_->device, plain_, nullptr);
  if (ordered_) vkDestroyPipeline(context_->device, ordered_, nullptr);
}

}  // namespace gpu::vulkan
