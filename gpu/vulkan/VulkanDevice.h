#pragma once
// Implements: the whole GPU interface on Vulkan 1.1 with VK_KHR_push_descriptor. Buffers in
// host-visible coherent memory written by the CPU in place; RGBA8/BGRA8 textures kept in the
// general layout; render passes with clear, load and store; the renderer's five shader functions
// compiled to SPIR-V at build time; blending with every factor and operation; nearest and linear
// sampling with clamp, repeat and mirrored repeat; a separable Gaussian blur as two fragment
// passes with the software device's weights and edge modes; presentation to an X window or a
// Wayland surface through a swap chain (see Swapchain.h).
// A committed buffer's work runs on the GPU; a completion thread waits for buffers in commit
// order, then presents each buffer's drawables (a swap-chain image was already queued for
// presentation behind the work), then runs its handlers once each, in the order added, then lets
// go of what the work held.
// Not yet: mipmaps, depth and stencil, other primitive types, mirror-clamp and clamp-to-zero
// sampling, shader code other than the five functions, multisampling.
#include <memory>
#include <string>
#include <vector>

#include "gpu/Device.h"
#include "gpu/vulkan/Completion.h"
#include "gpu/vulkan/Faults.h"

namespace gpu::vulkan {

class Context;

class VulkanDevice final : public Device, public std::enable_shared_from_this<VulkanDevice> {
 public:
  using FaultKind = gpu::vulkan::FaultKind;

  struct Options {
    bool allowCpu = false;          // accept a CPU implementation of Vulkan
    bool validation = false;        // the validation layers, recording what they report
    bool presentToDisplay = false;  // only a device that can present to the display in use (X11 or Wayland)
  };
  // None, with the reason in `why`, when no fitting Vulkan device can be had.
  static std::shared_ptr<VulkanDevice> create(const Options& options, std::string& why);
  // Finishes the committed work first, unless destroyed on the completion thread.
  ~VulkanDevice() override;

  // The next `count` creations of the kind yield nothing, after `skip` that still succeed.
  void failNext(FaultKind kind, int count, int skip = 0);
  // Returns when every committed command buffer has completed and its handlers have run.
  void waitUntilIdle();
  // What the validation layers reported (warnings and errors) since creation or the last clear.
  std::vector<std::string> validationMessages() const;
  void clearValidationMessages();
  // Whether the driver reported the device lost; no work is submitted after that.
  bool isLost() const override;
  // For tests of the lost-device path: behaves from now on as a lost device does.
  void simulateLoss();
  // The shared Vulkan objects, for the swap chain and tests in this folder.
  const std::shared_ptr<Context>& context() const { return context_; }

  std::string name() const override;
  std::shared_ptr<CommandQueue> newCommandQueue() override;
  std::shared_ptr<Library> newLibraryWithSource(const std::string& source, std::string& error) override;
  std::shared_ptr<RenderPipelineState> newRenderPipelineState(const RenderPipelineDescriptor& descriptor,
                                                              std::string& error) override;
  std::shared_ptr<SamplerState> newSamplerState(const SamplerDescriptor& descriptor) override;
  std::shared_ptr<Buffer> newBuffer(std::size_t length, ResourceOptions options) override;
  std::shared_ptr<Texture> newTexture(const TextureDescriptor& descriptor) override;
  std::shared_ptr<GaussianBlur> newGaussianBlur(float sigma) override;
  std::shared_ptr<Texture> newDrawableTexture(const TextureDescriptor& descriptor) override;
  std::shared_ptr<WindowSurface> newWindowSurface(const NativeWindow& window) override;
  MediaClock& mediaClock() override { return clock_; }

 private:
  VulkanDevice() = default;
  std::shared_ptr<Context> context_;
  std::shared_ptr<Completion> completion_;
  std::shared_ptr<FaultPlan> faults_;
  MediaClock clock_;
};

}  // namespace gpu::vulkan
