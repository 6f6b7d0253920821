// The software device's planned creation failures, which the renderer's tests use to reach the
// callers' failure paths.
#include <gtest/gtest.h>

#include <functional>

#include "gpu/soft/api/SoftDevice.h"
#include "tests/gpu/GpuHarness.h"

namespace {

using Fault = gpu::soft::SoftDevice::FaultKind;

// Runs four creations of each kind against a plan of one skipped and two failed, and compares the
// whole pattern of results.
TEST(FaultPlan, PlannedFaultsFailExactlyTheCountAfterTheSkippedOnes) {
  auto device = std::make_shared<gpu::soft::SoftDevice>(2);
  // The harness, command buffer and target are made before a fault is planned, so their own
  // creations neither fail nor use up a plan.
  TestGpu gpu(device);
  auto cb = gpu.queue->commandBuffer();
  auto target = gpu.texture(2, 2);
  std::string error;
  struct Case {
    Fault kind;
    std::function<bool(std::string&)> create;  // whether a creation of that kind succeeded
  } cases[] = {
      {Fault::Queue, [&](std::string&) { return bool(gpu.device->newCommandQueue()); }},
      {Fault::Library, [&](std::string& e) { return bool(gpu.device->newLibraryWithSource(kShaderSource, e)); }},
      {Fault::Pipeline,
       [&](std::string& e) {
         gpu::RenderPipelineDescriptor d;
         d.vertexFunction = gpu.library->newFunctionWithName("v_post");
         d.fragmentFunction = gpu.library->newFunctionWithName("f_copy");
         d.colorAttachments[0].pixelFormat = gpu::PixelFormat::BGRA8Unorm;
         return bool(gpu.device->newRenderPipelineState(d, e));
       }},
      {Fault::Sampler, [&](std::string&) { return bool(gpu.device->newSamplerState({})); }},
      {Fault::Buffer, [&](std::string&) { return bool(gpu.device->newBuffer(64, 0)); }},
      {Fault::Texture, [&](std::string&) { return bool(gpu.device->newTexture({})); }},
      {Fault::Blur, [&](std::string&) { return bool(gpu.device->newGaussianBlur(1.0f)); }},
      {Fault::CommandBuffer, [&](std::string&) { return bool(gpu.queue->commandBuffer()); }},
      {Fault::Encoder,
       [&](std::string&) {
         // All four attempts share one command buffer, so an encoder that was made is ended before
         // the next is requested; a planned failure yields null, with nothing to end.
         auto enc = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear));
         if (enc) enc->endEncoding();
         return bool(enc);
       }},
      {Fault::Drawable, [&](std::string&) { return bool(gpu.device->newDrawableTexture({})); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Two failures after one skipped: attempt 0 succeeds, 1 and 2 fail, and 3 succeeds again
    // because the plan is spent.
    device->failNext(c.kind, 2, 1);
    std::vector<bool> made;
    std::vector<std::string> errors;
    for (int i = 0; i < 4; ++i) {
      std::string e;
      made.push_back(c.create(e));
      errors.push_back(e);
    }
    EXPECT_EQ(made, (std::vector<bool>{true, false, false, true}));
    // Only these two creators pass the string on; index 1 is the first planned failure.
    if (c.kind == Fault::Library || c.kind == Fault::Pipeline) {
      EXPECT_FALSE(errors[1].empty()) << "a readable error";
    }
  }
  // Only the planned kind fails: a texture fault leaves drawables alone.
  device->failNext(Fault::Texture, 1);
  // The drawable is requested first, while the texture fault is still pending, so a shared count
  // would fail here.
  EXPECT_TRUE(gpu.device->newDrawableTexture({}));
  EXPECT_FALSE(gpu.device->newTexture({}));
}

}  // namespace
