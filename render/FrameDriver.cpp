// The frame entry: rebuild when needed, guard, step the rain, throttle against the GPU, draw.
#include <algorithm>

#include "render/GlyphfallRenderer.h"

void GlyphfallRenderer::render(gpu::MetalLayer& layer) {
  const gpu::Size size = layer.drawableSize();
  if (size.width < 1.0 || size.height < 1.0) return;

  if (columns.empty() || drawableSize.width != size.width || drawableSize.height != size.height || needsRebuild)
    rebuild(size);

  if (!rainPipeline || !postPipeline || !atlas || !sampler || !sceneTex || !blurTex || buffers.empty()) return;

  const double now = device->mediaClock().now();
  const double dt = std::min(now - lastTime, 0.05);
  lastTime = now;
  update(dt);

  // A full ring admits three frames in flight. A smaller ring (failed buffer creations) admits
  // one, by taking more of the semaphore per frame, so no buffer is rewritten while it is read.
  const int units = buffers.size() >= 3 ? 1 : (buffers.size() == 2 ? 2 : 3);
  auto release = [this, units] {
    for (int i = 0; i < units; ++i) inflight.signal();
  };
  for (int i = 0; i < units; ++i) inflight.wait();

  auto drawable = layer.nextDrawable();
  if (!drawable) {
    release();
    return;
  }

  bufIndex = (bufIndex + 1) % static_cast<std::int64_t>(buffers.size());
  const std::shared_ptr<gpu::Buffer>& vertexBuffer = buffers[static_cast<std::size_t>(bufIndex)];
  const std::int64_t floatCount = writeVertices(static_cast<float*>(vertexBuffer->contents()),
                                                static_cast<float>(size.width), static_cast<float>(size.height));
  rateFloatCount = 0;
  if (showFrameRate && rateTexel && rateBuffers.size() == buffers.size())
    rateFloatCount = writeFrameRate(static_cast<float*>(rateBuffers[static_cast<std::size_t>(bufIndex)]->contents()),
                                    static_cast<float>(size.width), static_cast<float>(size.height), now);

  auto commandBuffer = queue->commandBuffer();
  if (!commandBuffer) {
    release();
    return;
  }

  encodePasses(*commandBuffer, *drawable, vertexBuffer, floatCount, size, now);

  std::weak_ptr<GlyphfallRenderer> weakSelf = weak_from_this();
  commandBuffer->addCompletedHandler([weakSelf, units](gpu::CommandBuffer&) {
    if (auto self = weakSelf.lock())
      for (int i = 0; i < units; ++i) self->inflight.signal();
  });
  commandBuffer->presentDrawable(std::move(drawable));
  commandBuffer->commit();
}
