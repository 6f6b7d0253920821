/*
 * Builds a software GPU's objects: each factory method first asks the shared fault plan whether to
 * fail, then checks its arguments where it has checks, and returns a shared object or null. Only
 * the library and pipeline methods also explain a failure through an error string. Functions found
 * in a library are later named in a pipeline descriptor, where they are checked against each other
 * and reduced to program identifiers and blend state. Worker and kernel settings go straight to
 * one timeline, which is also passed to every queue and is drained before the device goes away.
 */
#include "render/gpu/soft/api/SoftDevice.h"

#include <map>
#include <new>

#include "render/gpu/soft/api/SoftCommands.h"
#include "render/gpu/soft/api/SoftResources.h"
#include "render/gpu/common/SourceScan.h"
#include "render/gpu/soft/kernels/BlurKernel.h"
#include "render/gpu/soft/exec/Timeline.h"

namespace gpu::soft {
namespace {

// The unsigned cast lets one comparison catch a negative number as well as one past the end. The
// bound is the last accepted enumerator, so a factor numbered after it is refused until the bound
// moves.
bool validFactor(BlendFactor f) { return static_cast<std::uint32_t>(f) <= static_cast<std::uint32_t>(BlendFactor::OneMinusDestinationAlpha); }
bool validOperation(BlendOperation o) { return static_cast<std::uint32_t>(o) <= static_cast<std::uint32_t>(BlendOperation::Max); }
bool validFilter(SamplerMinMagFilter f) { return f == SamplerMinMagFilter::Nearest || f == SamplerMinMagFilter::Linear; }
// An explicit list, so any other address mode makes newSamplerState return null.
bool supportedAddress(SamplerAddressMode m) {
  return m == SamplerAddressMode::ClampToEdge || m == SamplerAddressMode::MirrorClampToEdge ||
         m == SamplerAddressMode::Repeat || m == SamplerAddressMode::MirrorRepeat;
}

// The function as this device's own, of the wanted stage; else a description of what is wrong.
const SoftFunction* stageFunction(const std::shared_ptr<Function>& f, Stage stage, const char* role, std::string& error) {
  if (!f) {
    error = std::string("no ") + role + " function was set";
    return nullptr;
  }
  // The cast gives null for a function of another implementation's class. The plain pointer
  // returned below owns nothing: it stays valid only while the descriptor's shared pointer keeps
  // the function alive.
  const auto* soft = dynamic_cast<const SoftFunction*>(f.get());
  if (!soft) {
    error = std::string("the ") + role + " function '" + f->name() + "' does not belong to this device";
    return nullptr;
  }
  if (soft->info().stage != stage) {
    error = std::string("function '") + f->name() + "' is not a " + role + " function";
    return nullptr;
  }
  return soft;
}

}  // namespace

SoftDevice::SoftDevice(unsigned workerThreads)
    : timeline_(std::make_shared<Timeline>(workerThreads)), faults_(std::make_shared<FaultPlan>()) {}

// Waits while the members still exist, so the timeline is idle before the device gives up its
// share of it.
SoftDevice::~SoftDevice() { waitUntilIdle(); }

void SoftDevice::setWorkerThreads(unsigned n) { timeline_->setWorkerThreads(n); }
void SoftDevice::setAdaptiveWorkers(double frameInterval) { timeline_->setAdaptiveWorkers(frameInterval); }
// True selects every reference kernel; false passes a value-initialised set, replacing an earlier
// choice instead of adding to it.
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
  if (faults_->fails(FaultKind::Library)) {
    error = "Compilation failed: the device could not compile the program (planned fault)";
    return nullptr;
  }
  // The predicate ties the text to the built-in programs: a name counts as known only if
  // programNamed finds it. On failure the message is left to declaredFunctions, which receives the
  // caller's error string.
  std::optional<std::map<std::string, Stage>> declared =
      declaredFunctions(source, [](const std::string& name) { return programNamed(name).has_value(); }, error);
  if (!declared) return nullptr;
  return std::make_shared<SoftLibrary>(std::move(*declared));
}

std::shared_ptr<RenderPipelineState> SoftDevice::newRenderPipelineState(const RenderPipelineDescriptor& d,
                                                                         std::string& error) {
  if (faults_->fails(FaultKind::Pipeline)) {
    error = "Pipeline creation failed: the device could not link the functions (planned fault)";
    return nullptr;
  }
  // The vertex function is checked first, so when both are wrong the error describes only that
  // one.
  const SoftFunction* vertex = stageFunction(d.vertexFunction, Stage::Vertex, "vertex", error);
  if (!vertex) return nullptr;
  const SoftFunction* fragment = stageFunction(d.fragmentFunction, Stage::Fragment, "fragment", error);
  if (!fragment) return nullptr;
  // Counts are compared, not names or types. A vertex program writing 2 varyings cannot feed a
  // fragment program reading 6, since 2 < 6; the reverse passes and the surplus goes unread.
  if (varyingCount(vertex->info().program) < varyingsRead(fragment->info().program)) {
    error = "the fragment function '" + fragment->name() + "' reads inputs the vertex function '" + vertex->name() +
            "' does not write";
    return nullptr;
  }
  const auto& a = d.colorAttachments[0];
  if (a.pixelFormat != PixelFormat::RGBA8Unorm && a.pixelFormat != PixelFormat::BGRA8Unorm) {
    error = "colour attachment 0 has an invalid pixel format";
    return nullptr;
  }
  // These are checked even when blending is disabled, so a bad value is refused whatever the
  // enabled flag says.
  if (!validOperation(a.rgbBlendOperation) || !validOperation(a.alphaBlendOperation) ||
      !validFactor(a.sourceRGBBlendFactor) || !validFactor(a.sourceAlphaBlendFactor) ||
      !validFactor(a.destinationRGBBlendFactor) || !validFactor(a.destinationAlphaBlendFactor)) {
    error = "colour attachment 0 has an invalid blend factor or operation";
    return nullptr;
  }
  const BlendState blend{.enabled = a.blendingEnabled,
                         .rgbOperation = a.rgbBlendOperation,
                         .alphaOperation = a.alphaBlendOperation,
                         .sourceRGB = a.sourceRGBBlendFactor,
                         .sourceAlpha = a.sourceAlphaBlendFactor,
                         .destinationRGB = a.destinationRGBBlendFactor,
                         .destinationAlpha = a.destinationAlphaBlendFactor};
  // The pipeline receives program identifiers and state, not the function objects.
  return std::make_shared<SoftPipeline>(vertex->info().program, fragment->info().program, a.pixelFormat, blend);
}

std::shared_ptr<SamplerState> SoftDevice::newSamplerState(const SamplerDescriptor& d) {
  if (faults_->fails(FaultKind::Sampler)) return nullptr;
  if (!validFilter(d.minFilter) || !validFilter(d.magFilter) || !supportedAddress(d.sAddressMode) ||
      !supportedAddress(d.tAddressMode))
    return nullptr;
  return std::make_shared<SoftSampler>(
      SamplerMode{.minFilter = d.minFilter, .magFilter = d.magFilter, .sAddress = d.sAddressMode, .tAddress = d.tAddressMode});
}

// The resource options are unnamed because they have no effect here: every buffer is made from its
// length alone.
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
  // BlurExecutor::run returns without drawing when given no weights, so an empty list is refused
  // here, where the caller can see it.
  if (weights.empty()) return nullptr;
  return std::make_shared<SoftGaussianBlur>(sigma, std::make_shared<const std::vector<float>>(std::move(weights)));
}

// Made exactly as in newTexture, but under its own fault kind, so a drawable failure can be
// planned without touching ordinary textures.
std::shared_ptr<Texture> SoftDevice::newDrawableTexture(const TextureDescriptor& d) {
  if (faults_->fails(FaultKind::Drawable)) return nullptr;
  return SoftTexture::make(d);
}

std::shared_ptr<Texture> SoftDevice::newDrawableTextureInMemory(const TextureDescriptor& d,
                                                                std::shared_ptr<std::uint8_t[]> pixels) {
  // On a planned fault the pixels have not been moved yet, so this call's share of them is simply
  // released on return.
  if (faults_->fails(FaultKind::Drawable)) return nullptr;
  return SoftTexture::make(d, std::move(pixels));
}

}  // namespace gpu::soft
