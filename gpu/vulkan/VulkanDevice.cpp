/*
 * Creates GPU objects on Vulkan and reports a failure to do so as null. The static create opens
 * the context first, then attaches the completion object and the fault plan, and the other methods
 * hand these shared objects on to what they make. Each creator except newWindowSurface asks the
 * fault plan first, so a planned failure stops before any Vulkan object is made. Pipelines accept
 * only functions that carry this device's context pointer. The Vulkan calls for buffers, textures
 * and samplers are in VulkanResources.cpp; the code here prepares the data for pipelines and
 * blurs.
 */
#include "gpu/vulkan/VulkanDevice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "gpu/common/BlurWeights.h"
#include "gpu/common/PipelineChecks.h"
#include "gpu/common/SourceScan.h"
#include "gpu/vulkan/Context.h"
#include "gpu/vulkan/Swapchain.h"
#include "gpu/vulkan/VulkanCommands.h"
#include "gpu/vulkan/VulkanResources.h"

namespace gpu::vulkan {
namespace {

// Exact, case-sensitive match against the compiled function table. newLibraryWithSource passes
// this to declaredFunctions as its test of a name.
bool isCompiled(const std::string& name) {
  return std::any_of(std::begin(kCompiledFunctions), std::end(kCompiledFunctions),
                     [&](const CompiledFunction& c) { return name == c.name; });
}

// Maps by name, so the numeric values of the shared enum need not match Vulkan's.
VkBlendFactor toVk(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SourceColor: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSourceColor: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SourceAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSourceAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DestinationColor: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDestinationColor: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DestinationAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDestinationAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it then
  // counts as Zero.
  return VK_BLEND_FACTOR_ZERO;
}

VkBlendOp toVk(BlendOperation o) {
  switch (o) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  // An unknown operation falls back to Add.
  return VK_BLEND_OP_ADD;
}

// What the shared checks need of a function: none for one of another device.
std::optional<FunctionFacts> facts(const std::shared_ptr<Function>& f, const Context* context) {
  // The cast gives null for a null function as well as for another device type's function, so both
  // take the same way out.
  const auto* own = dynamic_cast<const VulkanFunction*>(f.get());
  // The context pointer serves as the device's identity: a function from a second VulkanDevice has
  // the right type but is still turned down here.
  if (!own || own->context() != context) return std::nullopt;
  // Varyings a vertex function writes (uv, then v_main's colour) and a fragment function reads.
  const bool colour = own->shader() == Shader::VMain || own->shader() == Shader::FMain;
  // Counted in floats: two for uv, and four more for a colour, which makes 6.
  return FunctionFacts{own->stage(), colour ? 6 : 2};
}

}  // namespace

std::shared_ptr<VulkanDevice> VulkanDevice::create(const Options& options, std::string& why) {
  // The constructor is private, which rules out make_shared; the nothrow form turns a failed
  // allocation into null.
  std::shared_ptr<VulkanDevice> device(new (std::nothrow) VulkanDevice());
  if (!device) return nullptr;
  device->context_ = Context::create(
      {.allowCpu = options.allowCpu, .validation = options.validation, .presentToDisplay = options.presentToDisplay},
      why);
  // Dropping the half-built device runs its destructor while completion_ is still null, which is
  // why waitUntilIdle tests it.
  if (!device->context_) return nullptr;
  device->completion_ = makeCompletion();
  device->faults_ = std::make_shared<FaultPlan>();
  // The context shares the device's plan, so failures set later through failNext also reach code
  // that holds only the context.
  device->context_->faults = device->faults_;
  return device;
}

VulkanDevice::~VulkanDevice() { waitUntilIdle(); }

void VulkanDevice::failNext(FaultKind kind, int count, int skip) { faults_->plan(kind, count, skip); }

void VulkanDevice::waitUntilIdle() {
  if (completion_) completion_->waitUntilIdle();
}

std::vector<std::string> VulkanDevice::validationMessages() const { return context_->validationMessages(); }
void VulkanDevice::clearValidationMessages() { context_->clearValidationMessages(); }
// The acquire load pairs with the release store in simulateLoss, so a thread that sees the flag
// also sees what was written before it.
bool VulkanDevice::isLost() const { return context_->lost.load(std::memory_order_acquire); }
void VulkanDevice::simulateLoss() { context_->lost.store(true, std::memory_order_release); }

std::string VulkanDevice::name() const { return std::string("Vulkan: ") + context_->properties.deviceName; }

std::shared_ptr<CommandQueue> VulkanDevice::newCommandQueue() {
  if (faults_->fails(FaultKind::Queue)) return nullptr;
  return std::make_shared<VulkanCommandQueue>(context_, completion_, faults_);
}

std::shared_ptr<Library> VulkanDevice::newLibraryWithSource(const std::string& source, std::string& error) {
  if (plannedFailure(*faults_, FaultKind::Library, error)) return nullptr;
  // Holds the functions the source declares with their stages. No shader code is compiled from the
  // source: the library later matches these names to the compiled table.
  std::optional<std::map<std::string, Stage>> declared = declaredFunctions(source, isCompiled, error);
  if (!declared) return nullptr;
  return std::make_shared<VulkanLibrary>(std::move(*declared), context_.get());
}

std::shared_ptr<RenderPipelineState> VulkanDevice::newRenderPipelineState(const RenderPipelineDescriptor& d,
                                                                          std::string& error) {
  // The planned failure is tested first and short-circuits the checks. checkPipeline gets nullopt
  // for a missing or foreign function and must refuse it, because the static casts below rely on
  // that.
  if (plannedFailure(*faults_, FaultKind::Pipeline, error) ||
      !checkPipeline(d, facts(d.vertexFunction, context_.get()), facts(d.fragmentFunction, context_.get()), error))
    return nullptr;
  // Checked above: both are this device's own.
  const auto* vertex = static_cast<const VulkanFunction*>(d.vertexFunction.get());
  const auto* fragment = static_cast<const VulkanFunction*>(d.fragmentFunction.get());
  const auto& a = d.colorAttachments[0];
  const VkPipelineColorBlendAttachmentState blend{
      .blendEnable = a.blendingEnabled ? VK_TRUE : VK_FALSE,
      .srcColorBlendFactor = toVk(a.sourceRGBBlendFactor),
      .dstColorBlendFactor = toVk(a.destinationRGBBlendFactor),
      .colorBlendOp = toVk(a.rgbBlendOperation),
      .srcAlphaBlendFactor = toVk(a.sourceAlphaBlendFactor),
      .dstAlphaBlendFactor = toVk(a.destinationAlphaBlendFactor),
      .alphaBlendOp = toVk(a.alphaBlendOperation),
      .colorWriteMask =
          VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT};
  // Keeps everything needed to build the pipeline again for the other kind of render pass. The
  // blend state is held twice: in Vulkan's terms, and as the shared enums' own numbers for the
  // shader variant that handle() picks when the target is read. The order of the factors is part
  // of the contract with that shader.
  const PipelineRecipe recipe{
      .vertex = vertex->shader(),
      .fragment = fragment->shader(),
      .format = toVkFormat(a.pixelFormat),
      .blend = blend,
      .factors = {static_cast<std::int32_t>(a.sourceRGBBlendFactor),
                  static_cast<std::int32_t>(a.sourceAlphaBlendFactor),
                  static_cast<std::int32_t>(a.destinationRGBBlendFactor),
                  static_cast<std::int32_t>(a.destinationAlphaBlendFactor),
                  static_cast<std::int32_t>(a.rgbBlendOperation), static_cast<std::int32_t>(a.alphaBlendOperation)}};
  // What an encoder has to bind follows from the shaders: VMain takes vertices, and FPost takes a
  // second texture and uniforms.
  const PipelineBindings bindings{.vertices = vertex->shader() == Shader::VMain,
                                  .textures = fragment->shader() == Shader::FPost ? 2 : 1,
                                  .uniforms = fragment->shader() == Shader::FPost};
  auto state =
      std::shared_ptr<VulkanPipeline>(new (std::nothrow) VulkanPipeline(context_, recipe, a.pixelFormat, bindings));
  // Made now for the passes this device's textures take, so that a failure shows here.
  if (!state || !state->handle(context_->orderedTargetReads)) {
    error = "Pipeline creation failed: the Vulkan driver could not create the pipeline";
    return nullptr;
  }
  return state;
}

std::shared_ptr<SamplerState> VulkanDevice::newSamplerState(const SamplerDescriptor& d) {
  if (faults_->fails(FaultKind::Sampler)) return nullptr;
  return VulkanSampler::make(context_, d);
}

// The resource options are ignored; each buffer gets the same host-visible, coherent memory.
std::shared_ptr<Buffer> VulkanDevice::newBuffer(std::size_t length, ResourceOptions) {
  if (faults_->fails(FaultKind::Buffer)) return nullptr;
  return VulkanBuffer::make(context_, length);
}

std::shared_ptr<Texture> VulkanDevice::newTexture(const TextureDescriptor& d) {
  if (faults_->fails(FaultKind::Texture)) return nullptr;
  return VulkanTexture::make(context_, d);
}

std::shared_ptr<GaussianBlur> VulkanDevice::newGaussianBlur(float sigma) {
  if (faults_->fails(FaultKind::Blur)) return nullptr;
  const std::vector<float> weights = gaussianWeights(sigma);
  // An empty list means that gaussianWeights has no kernel for this sigma.
  if (weights.empty()) return nullptr;
  // The shaders' byte-to-float table first, then the weights.
  auto buffer = VulkanBuffer::make(context_, (256 + weights.size()) * sizeof(float));
  if (!buffer) return nullptr;
  auto* floats = static_cast<float*>(buffer->contents());
  // Entry 51, for example, becomes 0.2, and entry 255 becomes exactly 1.
  for (int i = 0; i < 256; ++i) floats[i] = static_cast<float>(i) / 255.0f;
  std::memcpy(floats + 256, weights.data(), weights.size() * sizeof(float));
  std::array<std::shared_ptr<VulkanBuffer>, 2> parameters;
  // Both edge modes get their own small buffer now, indexed by the flag, so choosing a mode later
  // needs no write to memory the GPU may be reading.
  for (std::int32_t clampEdges = 0; clampEdges < 2; ++clampEdges) {
    parameters[clampEdges] = VulkanBuffer::make(context_, 2 * sizeof(std::int32_t));
    if (!parameters[clampEdges]) return nullptr;
    // The first value is the index of the last weight, not the count: 7 weights give 6.
    const std::int32_t values[2] = {static_cast<std::int32_t>(weights.size()) - 1, clampEdges};
    std::memcpy(parameters[clampEdges]->contents(), values, sizeof values);
  }
  return std::make_shared<VulkanGaussianBlur>(context_, sigma, std::move(buffer), std::move(parameters));
}

// Same as newTexture apart from the fault kind, so drawable failures can be planned separately.
std::shared_ptr<Texture> VulkanDevice::newDrawableTexture(const TextureDescriptor& d) {
  if (faults_->fails(FaultKind::Drawable)) return nullptr;
  return VulkanTexture::make(context_, d);
}

std::shared_ptr<WindowSurface> VulkanDevice::newWindowSurface(const NativeWindow& window) {
  return Swapchain::create(context_, window);
}

}  // namespace gpu::vulkan
