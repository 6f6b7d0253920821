/*
 * Turns encoder calls into Vulkan commands and carries them through submission, presentation and
 * completion. The queue takes a slot (pool, buffer, fence) and wraps it in a command buffer, whose
 * encoders and blur passes all record into that one VkCommandBuffer, so a render pass has to be
 * closed before the next opens. Objects used by recorded work are put in the buffer's hold list.
 * Commit submits under the context's queue mutex, queues any present in the same locked stretch
 * and passes the buffer to the completion object. The slot returns to the free list when the
 * buffer is destroyed.
 */
#include "gpu/vulkan/VulkanCommands.h"

#include <cstring>

#include "gpu/vulkan/Swapchain.h"
#include "shaders/ShaderTypes.h"

namespace gpu::vulkan {
namespace {

// Metal's device coordinates have y up: a viewport of negative height maps them onto Vulkan's
// framebuffer rows, top first, with the shaders unchanged.
void setViewport(VkCommandBuffer cb, std::size_t width, std::size_t height) {
  // For a height of 600 this gives y = 600 and height = -600: device y +1 lands on row 600 - 300 -
  // 300 = 0, and -1 on row 600.
  const VkViewport viewport{
      0.0f, static_cast<float>(height), static_cast<float>(width), -static_cast<float>(height), 0.0f, 1.0f};
  // The scissor is in framebuffer pixels from the top left, so it keeps a positive height and is
  // not flipped.
  const VkRect2D scissor{{0, 0}, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}};
  vkCmdSetViewport(cb, 0, 1, &viewport);
  vkCmdSetScissor(cb, 0, 1, &scissor);
}

// No sampler goes in here because samplers have a binding of their own. Sampled sources and the
// destination read as an input attachment both use this, in the GENERAL layout.
VkDescriptorImageInfo imageInfo(const VulkanTexture& t) {
  return VkDescriptorImageInfo{VK_NULL_HANDLE, t.view(), VK_IMAGE_LAYOUT_GENERAL};
}

// Only pointers are stored, so the image or buffer info has to outlive the push that reads it. The
// destination set stays null, since pushed descriptors ignore it.
VkWriteDescriptorSet write(std::uint32_t binding, VkDescriptorType type, const VkDescriptorImageInfo* image,
                           const VkDescriptorBufferInfo* buffer) {
  return VkWriteDescriptorSet{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                              .dstBinding = binding,
                              .descriptorCount = 1,
                              .descriptorType = type,
                              .pImageInfo = image,
                              .pBufferInfo = buffer};
}

}  // namespace

// Each command buffer shares ownership of this object and gives its slot back in its destructor,
// so no slot is still lent to one when this runs. Destroying a pool also frees the command buffer
// allocated from it.
CommandSlots::~CommandSlots() {
  for (const CommandSlot& s : free_) {
    vkDestroyFence(context_->device, s.fence, nullptr);
    vkDestroyCommandPool(context_->device, s.pool, nullptr);
  }
}

// The mutex covers only the free list. Once popped, a slot belongs to this caller alone, so
// resetting, creating and beginning run unlocked.
std::optional<CommandSlot> CommandSlots::take() {
  CommandSlot slot;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    }
  }
  const VkDevice device = context_->device;
  if (slot.pool) {
    // Resetting the pool resets its command buffer too, and is legal only when the GPU no longer
    // uses it. The fence has to be unsignalled again before it can go into another submission.
    vkResetCommandPool(device, slot.pool, 0);
    vkResetFences(device, 1, &slot.fence);
  } else {
    const VkCommandPoolCreateInfo poolInfo{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                           .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
                                           .queueFamilyIndex = context_->queueFamily};
    const VkFenceCreateInfo fenceInfo{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    bool ok = vkCreateCommandPool(device, &poolInfo, nullptr, &slot.pool) == VK_SUCCESS;
    if (ok) {
      const VkCommandBufferAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                                 .commandPool = slot.pool,
                                                 .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                 .commandBufferCount = 1};
      // The fence is attempted only after the buffer was allocated; a failure in either leads to
      // the cleanup below.
      ok = vkAllocateCommandBuffers(device, &allocate, &slot.buffer) == VK_SUCCESS &&
           vkCreateFence(device, &fenceInfo, nullptr, &slot.fence) == VK_SUCCESS;
    }
    // Handles start null, so the tests destroy just what was created. The command buffer needs no
    // call of its own because it goes with its pool.
    if (!ok) {
      if (slot.fence) vkDestroyFence(device, slot.fence, nullptr);
      if (slot.pool) vkDestroyCommandPool(device, slot.pool, nullptr);
      return std::nullopt;
    }
  }
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  // A slot that cannot begin still has valid handles, so it goes back to the list and is reset on
  // its next take.
  if (vkBeginCommandBuffer(slot.buffer, &begin) != VK_SUCCESS) {
    giveBack(slot);
    return std::nullopt;
  }
  return slot;
}

// Nothing is reset here; take() does that when the slot is reused.
void CommandSlots::giveBack(const CommandSlot& slot) {
  std::lock_guard lock(mutex_);
  free_.push_back(slot);
}

VulkanCommandBuffer::VulkanCommandBuffer(std::shared_ptr<Context> context, std::shared_ptr<CommandSlots> slots,
                                         CommandSlot slot, std::shared_ptr<Completion> completion,
                                         std::shared_ptr<FaultPlan> faults)
    : context_(std::move(context)),
      slots_(std::move(slots)),
      slot_(slot),
      completion_(std::move(completion)),
      faults_(std::move(faults)) {
  // Room for a typical start without regrowing, not a limit.
  held_.reserve(16);
}

// A buffer is given back only when its GPU work (if any) is done: after complete(), or unused.
VulkanCommandBuffer::~VulkanCommandBuffer() { slots_->giveBack(slot_); }

// Null comes back only for a committed buffer or an injected fault. With an unfit target the
// caller still gets an encoder, one whose draws are dropped.
std::shared_ptr<RenderCommandEncoder> VulkanCommandBuffer::renderCommandEncoder(const RenderPassDescriptor& pass) {
  if (lifecycle_.committed() || faults_->fails(FaultKind::Encoder)) return nullptr;
  // Render passes cannot nest, so the previous encoder's pass is closed before beginPass records a
  // new one.
  endOpenEncoder();
  const auto& a = pass.colorAttachments[0];
  auto target = std::dynamic_pointer_cast<VulkanTexture>(a.texture);
  // A target of another device or one that cannot be drawn into counts as missing: the pass is
  // dropped, its clear too.
  if (target && (target->context() != context_.get() || !target->renderable())) target.reset();
  if (target && !beginPass(*target, a.loadAction, a.clearColor, a.storeAction)) target.reset();
  if (target) hold(target);
  auto encoder = std::make_shared<VulkanRenderEncoder>(shared_from_this(), std::move(target));
  // The encoder is registered by plain pointer; its destructor reports back through encoderEnded.
  // It holds this buffer by shared pointer, so the buffer is still there to be told.
  openEncoder_.opened(encoder.get());
  return encoder;
}

// Every check that can fail comes before the first recorded command, so a false return leaves the
// command buffer as it was and there is no pass to end.
bool VulkanCommandBuffer::beginPass(VulkanTexture& target, LoadAction load, const ClearColor& clear,
                                    StoreAction store) {
  const VkRenderPass pass =
      context_->renderPass(target.vkFormat(), load, store, target.presentable(), target.ordered());
  if (!pass) return false;
  const VkFramebuffer framebuffer = target.framebuffer(pass);
  if (!framebuffer) return false;
  // Recorded ahead of the pass, because inside one Vulkan accepts only barriers matching a
  // dependency the subpass declares on itself.
  fullBarrier(slot_.buffer);
  const VkClearValue clearValue{
      .color = {.float32 = {static_cast<float>(clear.red), static_cast<float>(clear.green),
                            static_cast<float>(clear.blue), static_cast<float>(clear.alpha)}}};
  const VkRenderPassBeginInfo begin{
      .sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
      .renderPass = pass,
      .framebuffer = framebuffer,
      .renderArea = {{0, 0}, {static_cast<std::uint32_t>(target.width()), static_cast<std::uint32_t>(target.height())}},
      .clearValueCount = 1,
      .pClearValues = &clearValue};
  vkCmdBeginRenderPass(slot_.buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
  setViewport(slot_.buffer, target.width(), target.height());
  return true;
}

void VulkanCommandBuffer::endOpenEncoder() { openEncoder_.close(); }

void VulkanCommandBuffer::encoderEnded(const VulkanRenderEncoder* encoder) { openEncoder_.ended(encoder); }

void VulkanCommandBuffer::addCompletedHandler(CompletedHandler handler) {
  lifecycle_.addCompletedHandler(std::move(handler));
}

void VulkanCommandBuffer::presentDrawable(std::shared_ptr<Drawable> drawable) {
  lifecycle_.presentDrawable(std::move(drawable));
}

void VulkanCommandBuffer::commit() {
  // A second commit stops here, so the fence and the slot are submitted at most once.
  if (!lifecycle_.beginCommit()) return;
  endOpenEncoder();
  // Swap-chain images among the presented drawables: the submission waits for their
  // acquisition and signals the present.
  std::array<VkSemaphore, 1> waits{};
  // Only colour output waits for the acquired image; earlier stages of the work may start before
  // it is available.
  std::array<VkPipelineStageFlags, 1> waitStages{VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
  std::shared_ptr<Swapchain> chain;
  PresentTarget present;
  VkSemaphore rendered = VK_NULL_HANDLE;
  // The first drawable with a living swap chain and a rendered semaphore is taken. One that lacks
  // either is passed over, and the search goes on to the next.
  for (const auto& d : lifecycle_.drawables()) {
    const auto* t = dynamic_cast<const VulkanTexture*>(d->texture().get());
    const PresentTarget* target = t ? t->presentTarget() : nullptr;
    if (!target || chain) continue;  // one window per buffer
    if (auto owner = target->chain.lock()) {
      rendered = owner->renderedSemaphore(*target);
      if (!rendered) continue;
      // Holding the owner locally keeps the swap chain alive until its present has been queued
      // below.
      chain = std::move(owner);
      present = *target;
      waits[0] = target->acquired;
    }
  }
  if (vkEndCommandBuffer(slot_.buffer) == VK_SUCCESS && !context_->lost.load(std::memory_order_acquire)) {
    // Without a swap-chain image both semaphore counts are zero, and Vulkan then ignores the null
    // handles behind the pointers.
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                              .waitSemaphoreCount = chain ? 1u : 0u,
                              .pWaitSemaphores = waits.data(),
                              .pWaitDstStageMask = waitStages.data(),
                              .commandBufferCount = 1,
                              .pCommandBuffers = &slot_.buffer,
                              .signalSemaphoreCount = chain ? 1u : 0u,
                              .pSignalSemaphores = &rendered};
    // A VkQueue must not be used from two threads at once. The lock also spans queuePresent, which
    // expects its caller to hold it.
    std::lock_guard lock(context_->queueMutex);
    const VkResult r = context_->lossBefore(FaultKind::LossAtSubmit,
                                            [&] { return vkQueueSubmit(context_->queue, 1, &submit, slot_.fence); });
    submitted_ = r == VK_SUCCESS;
    // Shown after the work, by the GPU's own ordering: no CPU wait and no copy.
    if (submitted_ && chain) chain->queuePresent(present);
  }
  // Handed over even when nothing was submitted, so that completion still runs for this buffer;
  // submitted_ stays false and tells waitForGpu not to wait.
  completion_->submit(shared_from_this());
}

void VulkanCommandBuffer::waitUntilCompleted() { lifecycle_.waitUntilCompleted(completion_->onThread()); }

void VulkanCommandBuffer::waitForGpu() {
  // A fence that was never submitted would not signal, and the wait below has no timeout.
  if (!submitted_) return;
  const VkResult r = context_->lossAfter(FaultKind::LossAtWait,
                                         vkWaitForFences(context_->device, 1, &slot_.fence, VK_TRUE, UINT64_MAX));
  finished_ = r == VK_SUCCESS;
}

// Work that never ran, or whose device was lost on it, presents nothing: its drawables hold no
// frame.
void VulkanCommandBuffer::complete() {
  // Passing false for finished_ marks work that never ran or whose wait failed. The held objects
  // are released through the callback, at the point the lifecycle calls it.
  lifecycle_.complete(*this, finished_, [&] { held_.clear(); });
}

VulkanRenderEncoder::VulkanRenderEncoder(std::shared_ptr<VulkanCommandBuffer> owner,
                                         std::shared_ptr<VulkanTexture> target)
    : owner_(std::move(owner)), target_(std::move(target)), ordered_(target_ && target_->ordered()) {}

// Closing first ends a pass the caller left open. After endEncoding the close does nothing, and
// the owner is simply told a second time.
VulkanRenderEncoder::~VulkanRenderEncoder() {
  close();
  owner_->encoderEnded(this);
}

// Reached from endEncoding, the destructor and the command buffer, so open_ makes sure the pass is
// ended once. Without a target no pass was begun, and none is ended.
void VulkanRenderEncoder::close() {
  if (!open_) return;
  open_ = false;
  if (target_) vkCmdEndRenderPass(owner_->recording());
}

// A null state or one from another device clears the pipeline, so later draws are dropped instead
// of running with the previous one.
void VulkanRenderEncoder::setRenderPipelineState(std::shared_ptr<RenderPipelineState> state) {
  pipeline_ = std::dynamic_pointer_cast<VulkanPipeline>(state);
  if (pipeline_ && pipeline_->context() != &owner_->context()) pipeline_.reset();
}

void VulkanRenderEncoder::setVertexBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset, std::size_t index) {
  if (index != 0) return;  // the vertex functions read buffer 0 only
  vertexBuffer_ = std::dynamic_pointer_cast<VulkanBuffer>(buffer);
  // The offset is stored unchecked; drawPrimitives tests its alignment and range against the
  // buffer bound at that time.
  if (vertexBuffer_ && vertexBuffer_->context() != &owner_->context()) vertexBuffer_.reset();
  vertexOffset_ = offset;
}

void VulkanRenderEncoder::setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) {
  if (index >= textures_.size()) return;
  auto t = std::dynamic_pointer_cast<VulkanTexture>(texture);
  // Swap-chain images are refused as sources. The slot becomes empty, and a draw that reads it is
  // dropped.
  if (t && (t->context() != &owner_->context() || t->presentable())) t.reset();
  textures_[index] = std::move(t);
}

void VulkanRenderEncoder::setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) {
  if (index != 0) return;
  sampler_ = std::dynamic_pointer_cast<VulkanSampler>(sampler);
  if (sampler_ && sampler_->context() != &owner_->context()) sampler_.reset();
}

void VulkanRenderEncoder::setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) {
  if (!open_ || index != 0) return;
  if (!bytes || length == 0) {
    // Empty input forgets the earlier bytes, so a draw whose pipeline needs uniforms is dropped
    // until new ones are set.
    bytesLength_ = 0;
    return;
  }
  bytesLength_ = length;
  // Copied at once, so the caller may reuse its memory. The copy stops at the array's end, while
  // bytesLength_ keeps the length given.
  std::memcpy(bytes_.data(), bytes, std::min(length, bytes_.size()));
}

// Records the draw, or drops it when something it uses is missing or unfit, as the software
// device does.
void VulkanRenderEncoder::drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) {
  // All tests run before anything is recorded, so a dropped draw leaves the pass and its bindings
  // untouched.
  if (!open_ || !target_ || !pipeline_ || type != PrimitiveType::Triangle || vertexCount < 3) return;
  if (pipeline_->colorFormat() != target_->pixelFormat()) return;
  const PipelineBindings& uses = pipeline_->bindings();
  Context& context = owner_->context();
  VkDescriptorBufferInfo vertexInfo{};
  if (uses.vertices) {
    if (!vertexBuffer_ || vertexOffset_ % context.properties.limits.minStorageBufferOffsetAlignment != 0) return;
    const std::size_t length = vertexBuffer_->length();
    const std::size_t available = vertexOffset_ <= length ? (length - vertexOffset_) / sizeof(Vtx) : 0;
    // Comparing the start first keeps the subtraction from wrapping. With 24 vertices available,
    // start 20 and count 6 fail, since 6 > 24 - 20; count 4 passes.
    if (vertexStart > available || vertexCount > available - vertexStart) return;
    // The range begins at the offset, so vertexStart counts from there and is passed on as the
    // draw's first vertex.
    vertexInfo = {vertexBuffer_->handle(), vertexOffset_, VK_WHOLE_SIZE};
  }
  PostU uniforms{};
  if (uses.uniforms) {
    if (bytesLength_ < sizeof(PostU)) return;
    std::memcpy(&uniforms, bytes_.data(), sizeof(PostU));
  }
  if (!sampler_) return;
  // f_post reads its second texture only with bloom on; Vulkan still wants something bound.
  const int read = uses.uniforms && uniforms.bloom <= 0.0f ? 1 : uses.textures;
  // For a two-texture pipeline with uniforms, bloom 0 makes read 1: slot 0 is required, and slot 1
  // falls back to slot 0's texture when empty or equal to the target. With bloom 0.5 both are
  // required.
  std::array<const VulkanTexture*, 2> bound{};
  for (int i = 0; i < read; ++i) {
    // A texture read while it is being drawn into has no defined result.
    if (!textures_[i] || textures_[i] == target_) return;
    bound[i] = textures_[i].get();
  }
  for (int i = read; i < uses.textures; ++i)
    bound[i] = textures_[i] && textures_[i] != target_ ? textures_[i].get() : bound[0];

  // The pipeline has to suit the render pass it runs in, so it is picked by the same ordered flag
  // that beginPass used for the pass.
  const VkPipeline pipeline = pipeline_->handle(ordered_);
  if (!pipeline) return;
  const VkCommandBuffer cb = owner_->recording();
  // bound_ starts null in each encoder, so the first draw of a pass binds its pipeline and later
  // draws with the same one skip it.
  if (bound_ != pipeline) {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    bound_ = pipeline;
    owner_->hold(pipeline_);
  }
  std::array<VkDescriptorImageInfo, 2> images{};
  const VkDescriptorImageInfo samplerInfo{sampler_->handle(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  const VkDescriptorBufferInfo modeInfo{sampler_->mode()->handle(), 0, VK_WHOLE_SIZE};
  const VkDescriptorImageInfo destinationInfo = imageInfo(*target_);
  // Six is the most one draw can need: vertices, two textures, sampler, parameters and
  // destination. The infos they point to live until the push below.
  std::array<VkWriteDescriptorSet, 6> writes{};
  std::uint32_t n = 0;
  if (uses.vertices) {
    writes[n++] = write(kBindingStorage, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &vertexInfo);
    owner_->hold(vertexBuffer_);
  }
  for (int i = 0; i < uses.textures; ++i) {
    images[i] = imageInfo(*bound[i]);
    writes[n++] =
        write(i == 0 ? kBindingTexture0 : kBindingTexture1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &images[i], nullptr);
    // If slot 1 holds the target, slot 0's texture was bound in its place, and the first turn of
    // the loop already holds that one.
    owner_->hold(i < read ? textures_[i] : (textures_[i] ? textures_[i] : textures_[0]));
  }
  writes[n++] = write(kBindingSampler, VK_DESCRIPTOR_TYPE_SAMPLER, &samplerInfo, nullptr);
  writes[n++] = write(kBindingParameters, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &modeInfo);
  if (pipeline_->readsTarget(ordered_))
    writes[n++] = write(kBindingDestination, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, &destinationInfo, nullptr);
  owner_->hold(sampler_);
  // The descriptors are pushed into the command buffer itself, so there is no descriptor set to
  // allocate or keep until the GPU is done.
  context.pushDescriptorSet(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, context.pipelineLayout, 0, n, writes.data());
  if (uses.uniforms)
    vkCmdPushConstants(cb, context.pipelineLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof uniforms, &uniforms);
  vkCmdDraw(cb, static_cast<std::uint32_t>(vertexCount), 1, static_cast<std::uint32_t>(vertexStart), 0);
}

void VulkanRenderEncoder::endEncoding() {
  if (!open_) return;
  close();
  owner_->encoderEnded(this);
}

std::shared_ptr<CommandBuffer> VulkanCommandQueue::commandBuffer() {
  // A lost device yields no new buffers, which spares callers from recording work that commit
  // would not submit.
  if (faults_->fails(FaultKind::CommandBuffer) || context_->lost.load(std::memory_order_acquire)) return nullptr;
  auto slot = slots_->take();
  if (!slot) return nullptr;
  return std::make_shared<VulkanCommandBuffer>(context_, slots_, *slot, completion_, faults_);
}

// Blurs rows into a float texture, then columns from there into the destination. Neither pass
// reads the texture it draws into, even when source and destination are the same.
void VulkanGaussianBlur::encode(CommandBuffer& commandBuffer, std::shared_ptr<Texture> source,
                                std::shared_ptr<Texture> destination) {
  auto* buffer = dynamic_cast<VulkanCommandBuffer*>(&commandBuffer);
  auto src = std::dynamic_pointer_cast<VulkanTexture>(source);
  auto dst = std::dynamic_pointer_cast<VulkanTexture>(destination);
  if (!buffer || buffer->committed() || &buffer->context() != context_.get() || !src || !dst) return;
  if (src->context() != context_.get() || dst->context() != context_.get() || src->presentable() || !dst->writable() ||
      src->width() != dst->width() || src->height() != dst->height())
    return;
  std::shared_ptr<VulkanTexture> rows;
  {
    // The lock guards the cached texture's replacement. The local copy keeps this call's texture
    // alive if another call with a different size swaps the member; a failed creation is tried
    // again next time.
    std::lock_guard lock(rowsMutex_);
    if (!rows_ || rows_->width() != src->width() || rows_->height() != src->height())
      rows_ = VulkanTexture::makeFloat(context_, src->width(), src->height());
    rows = rows_;
  }
  const VkPipeline horizontal =
      rows ? context_->blurPipeline(Shader::BlurH, rows->vkFormat(), rows->ordered()) : VK_NULL_HANDLE;
  const VkPipeline vertical = context_->blurPipeline(Shader::BlurV, dst->vkFormat(), dst->ordered());
  // Checked before the open encoder is ended, so giving up here changes nothing in the command
  // buffer.
  if (!rows || !horizontal || !vertical) return;

  // Each half opens a render pass of its own, which cannot happen inside an encoder's pass.
  buffer->endOpenEncoder();
  const std::shared_ptr<VulkanBuffer>& parameters = parameters_[edge_ == EdgeMode::Clamp ? 1 : 0];
  const VkDescriptorBufferInfo weightsInfo{weights_->handle(), 0, VK_WHOLE_SIZE};
  const VkDescriptorBufferInfo parametersInfo{parameters->handle(), 0, VK_WHOLE_SIZE};
  const VkDescriptorImageInfo samplerInfo{context_->fetchSampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  const VkCommandBuffer cb = buffer->recording();
  // Records one complete pass without an encoder, so it ends the pass itself. DontCare drops the
  // target's earlier contents, and the three vertices come without a vertex buffer.
  auto half = [&](VulkanTexture& from, VulkanTexture& to, VkPipeline pipeline) {
    if (!buffer->beginPass(to, LoadAction::DontCare, ClearColor{}, StoreAction::Store)) return false;
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkDescriptorImageInfo image = imageInfo(from);
    // The storage binding carries the weights here, where drawPrimitives puts vertices; both go
    // through the same pipeline layout.
    const VkWriteDescriptorSet writes[] = {
        write(kBindingStorage, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &weightsInfo),
        write(kBindingTexture0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &image, nullptr),
        write(kBindingSampler, VK_DESCRIPTOR_TYPE_SAMPLER, &samplerInfo, nullptr),
        write(kBindingParameters, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &parametersInfo),
    };
    context_->pushDescriptorSet(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, context_->pipelineLayout, 0, 4, writes);
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
    return true;
  };
  // Without the first half the intermediate holds no result, so the second is skipped. The
  // second's outcome is not tested, as the recorded first half needs its objects held either way.
  if (!half(*src, *rows, horizontal)) return;
  half(*rows, *dst, vertical);
  buffer->hold(weights_);
  buffer->hold(parameters);
  buffer->hold(src);
  buffer->hold(dst);
  buffer->hold(rows);
}

}  // namespace gpu::vulkan
