// The rebuild: grid metrics, atlas, fresh columns, the vertex buffer ring, the render targets and
// the bloom blur, all made once per size or settings change, never per frame.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/GlyphfallRenderer.h"
#include "settings/SystemLog.h"

void GlyphfallRenderer::rebuild(gpu::Size size) {
  const double w = size.width;
  const double h = size.height;
  drawableSize = size;
  needsRebuild = false;

  // std::round rounds halves away from zero.
  const double baseSize = std::clamp(std::round(h / 55.0), 18.0, 48.0);
  const float glyphSize = std::clamp(fontScale * static_cast<float>(baseSize), 12.0f, 76.0f);

  cellW = std::ceil(0.78f * glyphSize);
  cellH = std::ceil(1.05f * glyphSize);
  const float pad = std::ceil((0.9f * glowAmt + 0.5f) * glyphSize);
  padX = pad;
  padY = pad;

  cols = std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<float>(w) / cellW), 1);
  rows = std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<float>(h) / cellH) + 2, 1);

  buildAtlas(glyphSize);

  activeMessageCols = 0;
  std::vector<Column> fresh;
  fresh.reserve(static_cast<std::size_t>(cols));
  for (std::int64_t c = 0; c < cols; ++c) fresh.push_back(newColumn(true));
  columns = std::move(fresh);

  bufferCapacityFloats = std::max<std::int64_t>(6 * 8 * (cols * rows + 2 * cols), 1);
  std::vector<std::shared_ptr<gpu::Buffer>> ring;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto buffer =
            device ? device->newBuffer(static_cast<std::size_t>(bufferCapacityFloats) * sizeof(float), 0) : nullptr)
      ring.push_back(std::move(buffer));
  }
  buffers = std::move(ring);
  if (buffers.empty()) systemLog("Glyphfall: Vertex-Puffer konnten nicht angelegt werden");

  // The counter's ring matches the glyphs' one for one, or it is not drawn.
  rateBuffers.clear();
  if (showFrameRate && device) {
    for (std::size_t i = 0; i < buffers.size(); ++i)
      if (auto buffer = device->newBuffer(static_cast<std::size_t>(kFrameRateFloats) * sizeof(float), 0))
        rateBuffers.push_back(std::move(buffer));
    if (!rateTexel) {
      auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::RGBA8Unorm, 1, 1, false);
      descriptor.usage = gpu::Usage::ShaderRead;
      if ((rateTexel = device->newTexture(descriptor))) {
        const std::uint8_t white[4] = {255, 255, 255, 255};
        rateTexel->replaceRegion(gpu::Region::make2D(0, 0, 1, 1), 0, white, 4);
      }
    }
  }

  const auto W = static_cast<std::size_t>(w);
  const auto H = static_cast<std::size_t>(h);
  const std::size_t dW = std::max<std::size_t>(W / 4, 1);
  const std::size_t dH = std::max<std::size_t>(H / 4, 1);
  auto target = [this](std::size_t width, std::size_t height, gpu::TextureUsage usage) {
    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::BGRA8Unorm, width, height, false);
    descriptor.usage = usage;
    return device ? device->newTexture(descriptor) : nullptr;
  };
  sceneTex = target(W, H, gpu::Usage::ShaderRead | gpu::Usage::RenderTarget);
  downTex = target(dW, dH, gpu::Usage::ShaderRead | gpu::Usage::RenderTarget);
  blurTex = target(dW, dH, gpu::Usage::ShaderRead | gpu::Usage::ShaderWrite);

  // The quarter height before its minimum of 1: a drawable under 4 pixels high gets no blur.
  const float sigma = static_cast<float>(H / 4) / 160.0f;
  mpsBlur = device ? device->newGaussianBlur(sigma) : nullptr;
  if (mpsBlur) mpsBlur->setEdgeMode(gpu::EdgeMode::Clamp);
}
