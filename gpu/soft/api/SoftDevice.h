#pragma once
// Implements: the whole GPU interface in software. Textures in memory in their pixel format
// (RGBA8Unorm, BGRA8Unorm); render passes with clear and store; triangle lists with a top-left
// fill rule; blending with every factor and operation; nearest and linear sampling with clamp,
// repeat and mirror address modes; the renderer's five shader functions as native code; a
// separable Gaussian blur; command buffers run in commit order on the device's own thread, tiles
// and blur rows spread over worker threads with results independent of their number.
// A committed buffer's work runs first; then each presented drawable is presented and let go
// (back to its layer's pool), then the completion handlers run in the order they were added.
// Texture usage flags are recorded but not enforced.
// Not yet: mipmaps, depth and stencil, other primitive types, clamp-to-zero sampling, shader code
// other than the five functions, multisampling.
#include <memory>
#include <string>

#include "gpu/Device.h"
#include "gpu/common/FaultPlan.h"
#include "gpu/soft/kernels/ReferenceKernels.h"

namespace gpu::soft {

class Timeline;

class SoftDevice final : public Device {
 public:
  using FaultKind = gpu::FaultKind;

  // Worker threads for rasterising and blurring, counting the device's execution thread;
  // 0 means one per CPU the process may use (affinity mask and CPU quota).
  explicit SoftDevice(unsigned workerThreads = 0);
  // Finishes the committed work first, unless destroyed on the device's execution thread (the
  // last reference dropped in a completion handler), where the thread is left to finish alone.
  ~SoftDevice() override;

  // Caps the worker threads from the next pass on, down to 1; 0 means one per usable CPU.
  void setWorkerThreads(unsigned n);
  // From the next frame on, the fewest worker threads that finish each frame well within
  // `frameInterval` seconds (grown when a frame runs close to it, shrunk when frames finish early);
  // setWorkerThreads ends it.
  void setAdaptiveWorkers(double frameInterval);
  // From the next command buffer on, every pass with the per-pixel float kernels, which keep the
  // shader program's arithmetic: the reference the fast kernels are held to.
  void useReferenceKernels(bool reference);
  // Only the given kernels as the reference, the others fast: each fast kernel then sees the
  // reference's inputs.
  void useReferenceKernels(Kernels kernels);
  // From the next command buffer on, whether a pass into a target left untouched since the last
  // pass into it redraws only the cells whose inputs changed (on by default; the same bytes).
  void useChangeSkipping(bool skipping);
  // The worker threads the last command buffer ran on (0 before the first).
  unsigned workerThreads() const;
  // The next `count` creations of the kind yield nothing, after `skip` that still succeed.
  // Library and Pipeline failures report an error text; Drawable means newDrawableTexture.
  void failNext(FaultKind kind, int count, int skip = 0);
  // Returns when every committed command buffer has completed and its handlers have run.
  void waitUntilIdle();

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
  // Any memory of the right size will do: the device draws into it as into its own.
  std::shared_ptr<Texture> newDrawableTextureInMemory(const TextureDescriptor& descriptor,
                                                      std::shared_ptr<std::uint8_t[]> pixels) override;
  MediaClock& mediaClock() override { return clock_; }

 private:
  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<FaultPlan> faults_;
  MediaClock clock_;
};

}  // namespace gpu::soft
