// One frame's GPU work: the glyph pass into the scene, the bloom chain (downsample and blur)
// when bloom is on, and the post pass into the drawable, the frame-rate counter last.
#include "render/GlyphfallRenderer.h"
#include "shaders/ShaderTypes.h"

namespace {
// At or below this strength bloom counts as off, both for the passes and for the post shader's
// uniform.
constexpr float kBloomThreshold = 0.001f;

// Clears to opaque black and stores the result, so that a later pass can sample the target.
gpu::RenderPassDescriptor clearingPass(std::shared_ptr<gpu::Texture> target) {
  gpu::RenderPassDescriptor pass;
  auto& attachment = pass.colorAttachments[0];
  attachment.texture = std::move(target);
  attachment.loadAction = gpu::LoadAction::Clear;
  attachment.clearColor = gpu::ClearColor{0.0, 0.0, 0.0, 1.0};
  attachment.storeAction = gpu::StoreAction::Store;
  return pass;
}
}  // namespace

void GlyphfallRenderer::encodePasses(gpu::CommandBuffer& commandBuffer, const gpu::Drawable& drawable,
                                     const std::shared_ptr<gpu::Buffer>& vertexBuffer, std::int64_t floatCount,
                                     gpu::Size size, double now) {
  if (auto glyphs = commandBuffer.renderCommandEncoder(clearingPass(sceneTex))) {
    // With nothing to draw the pass still runs, so the scene is cleared to opaque black.
    if (floatCount >= 8) {
      glyphs->setRenderPipelineState(rainPipeline);
      glyphs->setVertexBuffer(vertexBuffer, 0, 0);
      glyphs->setFragmentTexture(atlas, 0);
      glyphs->setFragmentSamplerState(sampler, 0);
      glyphs->drawPrimitives(gpu::PrimitiveType::Triangle, 0, static_cast<std::size_t>(floatCount / 8));
    }
    glyphs->endEncoding();
  }

  if (bloomStrength > kBloomThreshold && downTex && downPipeline) {
    if (auto down = commandBuffer.renderCommandEncoder(clearingPass(downTex))) {
      down->setRenderPipelineState(downPipeline);
      down->setFragmentTexture(sceneTex, 0);
      down->setFragmentSamplerState(sampler, 0);
      down->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
      down->endEncoding();
    }
    if (mpsBlur) mpsBlur->encode(commandBuffer, downTex, blurTex);
  }

  const bool crt = useCrt;
  const PostU uniforms{
      .res = {static_cast<float>(size.width), static_cast<float>(size.height)},
      .time = static_cast<float>(now - startTime),
      .bloom = bloomStrength > kBloomThreshold ? bloomStrength : 0.0f,
      .scan = crt ? 0.16f : 0.0f,
      .vignette = crt ? 0.35f : 0.0f,
      .flicker = crt ? 0.05f : 0.0f,
      .pad = 0.0f,
  };

  if (auto post = commandBuffer.renderCommandEncoder(clearingPass(drawable.texture()))) {
    post->setRenderPipelineState(postPipeline);
    post->setFragmentTexture(sceneTex, 0);
    post->setFragmentTexture(blurTex, 1);
    post->setFragmentSamplerState(sampler, 0);
    post->setFragmentBytes(&uniforms, sizeof uniforms, 0);
    post->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    // The frame-rate counter over the finished picture, untouched by bloom and CRT look.
    if (rateFloatCount >= 8) {
      post->setRenderPipelineState(rainPipeline);
      post->setVertexBuffer(rateBuffers[static_cast<std::size_t>(bufIndex)], 0, 0);
      post->setFragmentTexture(rateTexel, 0);
      post->setFragmentSamplerState(sampler, 0);
      post->drawPrimitives(gpu::PrimitiveType::Triangle, 0, static_cast<std::size_t>(rateFloatCount / 8));
    }
    post->endEncoding();
  }
}
