/*
 * Plain parameter structs with defaults, filled by the caller and passed by const reference: those
 * for textures, samplers and pipelines to the device's factory methods, the render pass to a
 * command buffer when it makes an encoder. Callers use designated initialisers, which must follow
 * the order of declaration, so reordering fields breaks them.
 */
#pragma once
// Creation descriptors: default-initialised fields mean "the default".
#include <array>
#include <memory>

#include "gpu/Types.h"

namespace gpu {

class Function;
class Texture;

struct TextureDescriptor {
  PixelFormat pixelFormat = PixelFormat::RGBA8Unorm;
  std::size_t width = 1;
  std::size_t height = 1;
  bool mipmapped = false;
  TextureUsage usage = Usage::ShaderRead;

  // Usage stays at ShaderRead here; a texture to be drawn into needs RenderTarget added
  // afterwards.
  static TextureDescriptor texture2D(PixelFormat format, std::size_t width, std::size_t height, bool mipmapped) {
    return {.pixelFormat = format, .width = width, .height = height, .mipmapped = mipmapped};
  }
};

struct SamplerDescriptor {
  SamplerMinMagFilter minFilter = SamplerMinMagFilter::Nearest;
  SamplerMinMagFilter magFilter = SamplerMinMagFilter::Nearest;
  SamplerAddressMode sAddressMode = SamplerAddressMode::ClampToEdge;
  SamplerAddressMode tAddressMode = SamplerAddressMode::ClampToEdge;
};

struct RenderPipelineColorAttachmentDescriptor {
  PixelFormat pixelFormat = PixelFormat::Invalid;
  bool blendingEnabled = false;
  BlendOperation rgbBlendOperation = BlendOperation::Add;
  BlendOperation alphaBlendOperation = BlendOperation::Add;
  // One and Zero with Add let the source replace the target's colour, even with blending enabled,
  // until other factors are set.
  BlendFactor sourceRGBBlendFactor = BlendFactor::One;
  BlendFactor sourceAlphaBlendFactor = BlendFactor::One;
  BlendFactor destinationRGBBlendFactor = BlendFactor::Zero;
  BlendFactor destinationAlphaBlendFactor = BlendFactor::Zero;
};

struct RenderPipelineDescriptor {
  std::shared_ptr<Function> vertexFunction;
  std::shared_ptr<Function> fragmentFunction;
  std::array<RenderPipelineColorAttachmentDescriptor, 1> colorAttachments{};
};

struct RenderPassColorAttachmentDescriptor {
  std::shared_ptr<Texture> texture;
  LoadAction loadAction = LoadAction::DontCare;
  ClearColor clearColor{};
  // A pass whose result is read later must ask for Store, since DontCare does not promise to keep
  // it.
  StoreAction storeAction = StoreAction::DontCare;
};

struct RenderPassDescriptor {
  std::array<RenderPassColorAttachmentDescriptor, 1> colorAttachments{};
};

}  // namespace gpu
