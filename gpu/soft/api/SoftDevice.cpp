/*
 * Answers creation requests with the software objects behind the GPU interface, giving null when a
 * request cannot be met. Every creation asks the shared FaultPlan first and looks at its arguments
 * only afterwards, so a planned failure does not depend on valid input. Worker, kernel and
 * skipping settings go straight to the one Timeline, which each command queue also receives.
 * Shaders take a fixed path: a source scan yields a library of names and stages, the library hands
 * out functions tied to native programs, and a pipeline combines two of those programs with a
 * pixel format and blend state.
 */
#include "gpu/soft/api/SoftDevice.h"

#include <map>
#include <new>

#include "gpu/common/PipelineChecks.h"
#include "gpu/common/SourceScan.h"
#include "gpu/soft/api/SoftCommands.h"
#include "gpu/soft/api/SoftResources.h"
#include "gpu/soft/exec/Timeline.h"
#include "gpu/soft/kernels/BlurKernel.h"

namespace gpu::soft {
namespace {

bool validFilter(SamplerMinMagFilter f) {
  return f == SamplerMinMagFilter::Nearest || f == SamplerMinMagFilter::Linear;
}
bool supportedAddress(SamplerAddressMode m) {
  return m == SamplerAddressMode::ClampToEdge || m == SamplerAddressMode::MirrorClampToEdge ||
         m == SamplerAddressMode::Repeat || m == SamplerAddressMode::MirrorRepeat;
}

// What the shared checks need of a function: none for one of another device.
std::optional<FunctionFacts> facts(const std::shared_ptr<Function>& f) {
  // The cast gives null for an empty pointer as well as for a function of another class, so one
  // test covers both cases.
  const auto* soft = dynamic_cast<const SoftFunction*>(f.get());
  if (!soft) return std::nullopt;
  const ProgramInfo& info = soft->info();
  // The second value depends on the stage: varyingCount for a vertex function, varyingsRead for
  // any other.
  return FunctionFacts{info.stage,
                       info.stage == Stage::Vertex ? varyingCount(info.program) : varyingsRead(info.program)};
}

}  // namespace

SoftDevice::SoftDevice(unsigned workerThreads)
    : timeline_(std::make_shared<Timeline>(workerThreads)), faults_(std::make_shared<FaultPlan>()) {}

// Members are destroyed only after this body has run, so timeline_ still exists while it is waited
// on.
SoftDevice::~SoftDevice() { waitUntilIdle(); }

void SoftDevice::setWorkerThreads(unsigned n) { timeline_->setWorkerThreads(n); }
void SoftDevice::setAdaptiveWorkers(double frameInterval) { timeline_->setAdaptiveWorkers(frameInterval); }
void SoftDevice::useReferenceKernels(bool reference) {
  timeline_->useReferenceKernels(reference ? Kernels::Every : Kernels{});
}
void SoftDevice::useReferenceKernels(Kernels kernels) { timeline_->useReferenceKernels(kernels); }
void SoftDevice::useChangeSkipping(bool skipping) { timeline_->useChangeSkipping(skipping); }
unsigned SoftDevice::workerThreads() const { return timeline_->workerThreads(); }

void SoftDevice::failNext(FaultKind kind, int count, int skip) { faults_->plan(kind, count, skip); }

void SoftDevice::waitUntilIdle() { timeline_->waitUntilIdle(); }

std::string SoftDevice::name() const { return "Glyphfall software GPU"; }

std::shared_ptr<CommandQueue> SoftDevice::newCommandQueue() {
  if (faults_->fails(FaultKind::Queue)) return nullptr;
  return std::make_shared<SoftCommandQueue>(timeline_, faults_);
}

std::shared_ptr<Library> SoftDevice::newLibraryWithSource(const std::string& source, std::string& error) {
  if (plannedFailure(*faults_, FaultKind::Library, error)) return nullptr;
  // The source is scanned for declarations, not compiled. The lambda tells the scan which names
  // have a native program, and the resulting map of names to stages is all the library keeps.
  std::optional<std::map<std::string, Stage>> declared = declaredFunctions(
      source, [](const std::string& name) { return programNamed(name).has_value(); }, error);
  if (!declared) return nullptr;
  return std::make_shared<SoftLibrary>(std::move(*declared));
}

std::shared_ptr<RenderPipelineState> SoftDevice::newRenderPipelineState(const RenderPipelineDescriptor& d,
                                                                        std::string& error) {
  // The order of the two tests matters: a planned failure skips the check and leaves its own error
  // text. The static casts below rely on the check having refused functions for which facts()
  // found nothing.
  if (plannedFailure(*faults_, FaultKind::Pipeline, error) ||
      !checkPipeline(d, facts(d.vertexFunction), facts(d.fragmentFunction), error))
    return nullptr;
  // Checked above: both are this device's own.
  const auto* vertex = static_cast<const SoftFunction*>(d.vertexFunction.get());
  const auto* fragment = static_cast<const SoftFunction*>(d.fragmentFunction.get());
  // Only colour attachment 0 shapes the pipeline.
  const auto& a = d.colorAttachments[0];
  const BlendState blend{.enabled = a.blendingEnabled,
                         .rgbOperation = a.rgbBlendOperation,
                         .alphaOperation = a.alphaBlendOperation,
                         .sourceRGB = a.sourceRGBBlendFactor,
                         .sourceAlpha = a.sourceAlphaBlendFactor,
                         .destinationRGB = a.destinationRGBBlendFactor,
                         .destinationAlpha = a.destinationAlphaBlendFactor};
  // Only the Program values are passed on, so the pipeline does not keep the function objects
  // alive.
  return std::make_shared<SoftPipeline>(vertex->info().program, fragment->info().program, a.pixelFormat, blend);
}

std::shared_ptr<SamplerState> SoftDevice::newSamplerState(const SamplerDescriptor& d) {
  if (faults_->fails(FaultKind::Sampler)) return nullptr;
  if (!validFilter(d.minFilter) || !validFilter(d.magFilter) || !supportedAddress(d.sAddressMode) ||
      !supportedAddress(d.tAddressMode))
    return nullptr;
  return std::make_shared<SoftSampler>(SamplerMode{
      .minFilter = d.minFilter, .magFilter = d.magFilter, .sAddress = d.sAddressMode, .tAddress = d.tAddressMode});
}

// The resource options have no effect here; a length of 0 yields null from SoftBuffer::make.
std::shared_ptr<Buffer> SoftDevice::newBuffer(std::size_t length, ResourceOptions) {
  if (faults_->fails(FaultKind::Buffer)) return nullptr;
  return SoftBuffer::make(length);
}

std::shared_ptr<Texture> SoftDevice::newTexture(const TextureDescriptor& d) {
  if (faults_->fails(FaultKind::Texture)) return nullptr;
  return SoftTexture::make(d);
}

std::shared_ptr<GaussianBlur> SoftDevice::newGaussianBlur(float sigma) {
  if (faults_->fails(FaultKind::Blur)) return nullptr;
  auto weights = gaussianWeights(sigma);
  // An empty weight list means there is no kernel for this sigma, and the request is refused.
  if (weights.empty()) return nullptr;
  return std::make_shared<SoftGaussianBlur>(sigma, std::make_shared<const std::vector<float>>(std::move(weights)));
}

std::shared_ptr<Texture> SoftDevice::newDrawableTexture(const TextureDescriptor& d) {
  // Drawables have a fault kind of their own, so they can be made to fail while newTexture still
  // succeeds.
  if (faults_->fails(FaultKind::Drawable)) return nullptr;
  return SoftTexture::make(d);
}

std::shared_ptr<Texture> SoftDevice::newDrawableTextureInMemory(const TextureDescriptor& d,
                                                                std::shared_ptr<std::uint8_t[]> pixels) {
  if (faults_->fails(FaultKind::Drawable)) return nullptr;
  // Null pixels are refused by make, as is an invalid descriptor.
  return SoftTexture::make(d, std::move(pixels));
}

}  // namespace gpu::soft
