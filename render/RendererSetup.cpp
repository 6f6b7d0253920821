/*
 * Creates a renderer with the GPU objects that do not depend on the drawable size, and drops those
 * that do. A missing device or command queue yields no renderer, while a shader or pipeline
 * failure is only logged and leaves that object and the ones after it null. The glyph tables and
 * pipelines are built once here; grid, atlas, buffers and render targets come from rebuild.
 */
#include <utility>

#include "render/GlyphfallRenderer.h"
#include "settings/SystemLog.h"
#include "shaders/ShaderSource.h"

namespace {
const char* const kSetupFailed = "Glyphfall Metal-Setup fehlgeschlagen: ";
}

GlyphfallRenderer::GlyphfallRenderer()
    : quotes{"SYSTEM ONLINE", "ACCESS GRANTED", "CONNECTION SECURE", "TRACE COMPLETE", "SIGNAL LOST", "NO CARRIER"} {}

std::shared_ptr<GlyphfallRenderer> GlyphfallRenderer::create(std::shared_ptr<gpu::Device> device,
                                                             std::optional<RandomSeed> seed) {
  if (!device) return nullptr;
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<GlyphfallRenderer> renderer(new GlyphfallRenderer());
  // Replaces the default source before any glyph table or column is built, so that a seed covers
  // all later draws.
  if (seed) renderer->random = RandomSource(*seed);
  renderer->lastTime = device->mediaClock().now();
  // The zero point of the time that encodePasses hands to the post shader.
  renderer->startTime = device->mediaClock().now();
  renderer->rateSince = renderer->startTime;

  auto queue = device->newCommandQueue();
  if (!queue) return nullptr;
  // The parameter is empty after this move, so the clock and queue calls come earlier;
  // setupPipelines reads the member and must come later.
  renderer->device = std::move(device);
  renderer->queue = std::move(queue);
  renderer->buildGlyphTables();
  renderer->setupPipelines();
  return renderer;
}

void GlyphfallRenderer::setupPipelines() {
  std::string error;
  auto library = device->newLibraryWithSource(kShaderSource, error);
  if (!library) {
    systemLog(kSetupFailed + error);
    return;
  }

  // Logs its own failure and returns null, so the callers below only have to stop.
  auto makePipeline = [&](const char* vertexName, const char* fragmentName, bool blended) {
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = library->newFunctionWithName(vertexName);
    descriptor.fragmentFunction = library->newFunctionWithName(fragmentName);
    auto& attachment = descriptor.colorAttachments[0];
    // Matches the scene and downsample textures made in rebuild and the layer's drawables.
    attachment.pixelFormat = gpu::PixelFormat::BGRA8Unorm;
    attachment.blendingEnabled = blended;
    // Only the glyph pipeline blends, because padded quads overlap; the other two overwrite their
    // whole target.
    if (blended) {
      attachment.rgbBlendOperation = gpu::BlendOperation::Add;
      attachment.alphaBlendOperation = gpu::BlendOperation::Add;
      attachment.sourceRGBBlendFactor = gpu::BlendFactor::SourceAlpha;
      attachment.sourceAlphaBlendFactor = gpu::BlendFactor::SourceAlpha;
      attachment.destinationRGBBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
      attachment.destinationAlphaBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
    }
    std::string pipelineError;
    auto state = device->newRenderPipelineState(descriptor, pipelineError);
    if (!state) systemLog(kSetupFailed + pipelineError);
    return state;
  };

  // Also draws the frame-rate counter, with a white texel in place of the atlas.
  rainPipeline = makePipeline("v_main", "f_main", true);
  if (!rainPipeline) return;
  downPipeline = makePipeline("v_post", "f_copy", false);
  if (!downPipeline) return;
  postPipeline = makePipeline("v_post", "f_post", false);
  if (!postPipeline) return;

  // Linear filtering smooths scaled glyphs and the quarter-size bloom; clamping keeps opposite
  // edges from bleeding into each other.
  sampler = device->newSamplerState(gpu::SamplerDescriptor{
      .minFilter = gpu::SamplerMinMagFilter::Linear,
      .magFilter = gpu::SamplerMinMagFilter::Linear,
      .sAddressMode = gpu::SamplerAddressMode::ClampToEdge,
      .tAddressMode = gpu::SamplerAddressMode::ClampToEdge,
  });
}

// Queue, pipelines, sampler and glyph tables stay, so a rebuild needs no new shader setup. With
// the columns gone, writeVertices yields 0.
void GlyphfallRenderer::releaseResources() {
  sceneTex.reset();
  downTex.reset();
  blurTex.reset();
  atlas.reset();
  mpsBlur.reset();
  buffers.clear();
  rateBuffers.clear();
  rateTexel.reset();
  columns.clear();
  drawableSize = gpu::Size{0.0, 0.0};
}
