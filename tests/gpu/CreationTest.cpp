#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "tests/gpu/GpuHarness.h"

namespace {

using Fault = gpu::soft::SoftDevice::FaultKind;

TEST(Creation, PlannedFaultsFailExactlyTheCountAfterTheSkippedOnes) {
  SoftGpu gpu;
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
         auto enc = cb->renderCommandEncoder(SoftGpu::pass(target, gpu::LoadAction::Clear));
         if (enc) enc->endEncoding();
         return bool(enc);
       }},
      {Fault::Drawable, [&](std::string&) { return bool(gpu.device->newDrawableTexture({})); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    gpu.device->failNext(c.kind, 2, 1);
    std::vector<bool> made;
    std::vector<std::string> errors;
    for (int i = 0; i < 4; ++i) {
      std::string e;
      made.push_back(c.create(e));
      errors.push_back(e);
    }
    EXPECT_EQ(made, (std::vector<bool>{true, false, false, true}));
    if (c.kind == Fault::Library || c.kind == Fault::Pipeline) {
      EXPECT_FALSE(errors[1].empty()) << "a readable error";
    }
  }
  // Only the planned kind fails: a texture fault leaves drawables alone.
  gpu.device->failNext(Fault::Texture, 1);
  EXPECT_TRUE(gpu.device->newDrawableTexture({}));
  EXPECT_FALSE(gpu.device->newTexture({}));
}

TEST(Creation, MalformedOrForeignSourcesFailWithAReadableError) {
  SoftGpu gpu;
  const std::string good = kShaderSource;
  struct Case {
    const char* what;
    std::string source;
    const char* mentions;
  } cases[] = {
      {"unbalanced brace", good.substr(0, good.rfind('}')), "'}'"},
      {"unbalanced parenthesis", "vertex float4 v_post(uint vid {}", "')'"},
      {"stray closing bracket", "fragment float4 f_copy() { return 0; }]", "']'"},
      {"unterminated comment", "vertex float4 v_post() {} /* ...", "comment"},
      {"none of the functions", "vertex float4 v_other() { return 0; }", "v_main"},
      {"a function twice", "vertex float4 v_post() {}\nvertex float4 v_post() {}", "v_post"},
      {"the names only in comments", "// vertex float4 v_post() {}\n", "v_main"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(gpu.device->newLibraryWithSource(c.source, error)) << c.what;
    EXPECT_NE(error.find("error"), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
  }
}

TEST(Creation, PipelinesNeedDeclaredFunctionsOfTheRightStagesThatLinkAndAColourFormat) {
  SoftGpu gpu;
  std::string error;
  // A library declaring only the post functions, and v_main as a fragment function.
  auto partial = gpu.device->newLibraryWithSource(
      "vertex PostV v_post(uint vid [[vertex_id]]) { return PostV(); }\n"
      "fragment float4 f_post(PostV in [[stage_in]]) { return float4(1); }\n"
      "fragment float4 v_main(PostV in [[stage_in]]) { return float4(1); }\n",
      error);
  ASSERT_TRUE(partial) << error;
  EXPECT_TRUE(partial->newFunctionWithName("v_post"));
  EXPECT_FALSE(partial->newFunctionWithName("f_copy")) << "not declared";
  EXPECT_FALSE(partial->newFunctionWithName("v_main")) << "declared with the other stage";

  struct Case {
    const char* vertex;
    const char* fragment;
    gpu::PixelFormat format;
    bool made;
  } cases[] = {
      {"v_main", "f_main", gpu::PixelFormat::BGRA8Unorm, true},
      {"v_post", "f_post", gpu::PixelFormat::RGBA8Unorm, true},
      {"v_main", "f_copy", gpu::PixelFormat::BGRA8Unorm, true},
      {"v_post", "f_main", gpu::PixelFormat::BGRA8Unorm, false},  // f_main reads a colour v_post does not write
      {"f_copy", "f_copy", gpu::PixelFormat::BGRA8Unorm, false},  // a fragment function as the vertex stage
      {"v_post", "v_main", gpu::PixelFormat::BGRA8Unorm, false},
      {"v_post", "f_none", gpu::PixelFormat::BGRA8Unorm, false},  // no such function
      {"v_post", "f_copy", gpu::PixelFormat::Invalid, false},
  };
  for (const auto& c : cases) {
    gpu::RenderPipelineDescriptor d;
    d.vertexFunction = gpu.library->newFunctionWithName(c.vertex);
    d.fragmentFunction = gpu.library->newFunctionWithName(c.fragment);
    d.colorAttachments[0].pixelFormat = c.format;
    error.clear();
    const bool made = static_cast<bool>(gpu.device->newRenderPipelineState(d, error));
    EXPECT_EQ(made, c.made) << c.vertex << " + " << c.fragment;
    EXPECT_EQ(error.empty(), c.made) << c.vertex << " + " << c.fragment << ": " << error;
  }
}

TEST(Creation, ResourcesOfImpossibleSizesOrFormatsYieldNothing) {
  SoftGpu gpu;
  EXPECT_FALSE(gpu.device->newTexture({.width = 0}));
  EXPECT_FALSE(gpu.device->newTexture({.width = 20000, .height = 2}));
  EXPECT_FALSE(gpu.device->newTexture({.pixelFormat = gpu::PixelFormat::Invalid}));
  EXPECT_FALSE(gpu.device->newBuffer(0, 0));
  EXPECT_FALSE(gpu.device->newGaussianBlur(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(gpu.device->newSamplerState({.sAddressMode = gpu::SamplerAddressMode::ClampToZero}));
  auto buffer = gpu.device->newBuffer(100, 0);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->length(), 100u);
}

}  // namespace
