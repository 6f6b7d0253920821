/*
 * Asks devices for objects they must refuse, along with a few they must make, and checks the
 * answer. Refusal means an empty handle; for libraries and pipelines it also means an error text
 * that names the cause. Most tests walk a table whose rows pair the inputs with the expected
 * outcome, so a new case is usually a new row. Pipelines take their functions from the library the
 * harness compiled, except where a test compiles a smaller one of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/gpu/GpuHarness.h"

namespace {

class Creation : public GpuTest {};

TEST_P(Creation, MalformedOrForeignSourcesFailWithAReadableError) {
  TestGpu gpu(GetParam());
  // A copy to cut up: the first row drops everything from the last closing brace on, which leaves
  // one brace open.
  const std::string good = kShaderSource;
  struct Case {
    const char* what;
    std::string source;
    // Text the error has to contain, so that a source refused for some other reason does not pass.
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
    // A new string for each row keeps an earlier message from satisfying the checks.
    std::string error;
    EXPECT_FALSE(gpu.device->newLibraryWithSource(c.source, error)) << c.what;
    EXPECT_NE(error.find("error"), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
  }
}

TEST_P(Creation, PipelinesNeedDeclaredFunctionsOfTheRightStagesThatLinkAndAColourFormat) {
  TestGpu gpu(GetParam());
  std::string error;
  // A library declaring only the post functions, and v_main as a fragment function.
  auto partial = gpu.device->newLibraryWithSource(
      "vertex PostV v_post(uint vid [[vertex_id]]) { return PostV(); }\n"
      "fragment float4 f_post(PostV in [[stage_in]]) { return float4(1); }\n"
      "fragment float4 v_main(PostV in [[stage_in]]) { return float4(1); }\n",
      error);
  // Stops the test here on failure, since the lines below call through the handle.
  ASSERT_TRUE(partial) << error;
  EXPECT_TRUE(partial->newFunctionWithName("v_post"));
  EXPECT_FALSE(partial->newFunctionWithName("f_copy")) << "not declared";
  EXPECT_FALSE(partial->newFunctionWithName("v_main")) << "declared with the other stage";

  struct Case {
    const char* vertex;
    const char* fragment;
    gpu::PixelFormat format;
    // Whether the pipeline is made; the error must be empty in exactly the same rows.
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
    // A name the library does not declare gives an empty handle, so the f_none row reaches the
    // device with no fragment function set.
    d.vertexFunction = gpu.library->newFunctionWithName(c.vertex);
    d.fragmentFunction = gpu.library->newFunctionWithName(c.fragment);
    d.colorAttachments[0].pixelFormat = c.format;
    // The string is shared by all rows. Without clearing it, the message of one refusal would hide
    // that the next one gave none.
    error.clear();
    const bool made = static_cast<bool>(gpu.device->newRenderPipelineState(d, error));
    EXPECT_EQ(made, c.made) << c.vertex << " + " << c.fragment;
    EXPECT_EQ(error.empty(), c.made) << c.vertex << " + " << c.fragment << ": " << error;
  }
}

TEST_P(Creation, RefusedPipelinesSayWhatIsWrongAndTheLastValidBlendValuesPass) {
  TestGpu gpu(GetParam());
  // Gives the value one past an enumerator, in the enumerator's own type. The rows below count on
  // their argument being the last of its enum: one added after it would make the value valid, and
  // the row would have to name the new last one.
  const auto outOfRange = [](auto last) { return static_cast<decltype(last)>(static_cast<std::uint32_t>(last) + 1); };
  struct Case {
    const char* what;
    const char* vertex;  // null: none set
    const char* fragment;
    // Fields a row does not name keep their defaults. The row without a format relies on that, as
    // the default format must be refused.
    gpu::RenderPipelineColorAttachmentDescriptor attachment;
    const char* mentions;  // null: the pipeline is made
  } cases[] = {
      {"no vertex function", nullptr, "f_copy", {.pixelFormat = gpu::PixelFormat::BGRA8Unorm}, "no vertex function"},
      {"no fragment function",
       "v_post",
       nullptr,
       {.pixelFormat = gpu::PixelFormat::BGRA8Unorm},
       "no fragment function"},
      {"a vertex function as the fragment",
       "v_post",
       "v_main",
       {.pixelFormat = gpu::PixelFormat::BGRA8Unorm},
       "'v_main' is not a fragment function"},
      {"inputs not written", "v_post", "f_main", {.pixelFormat = gpu::PixelFormat::BGRA8Unorm}, "does not write"},
      {"no format", "v_post", "f_copy", {}, "pixel format"},
      {"the last factor and operation",
       "v_post",
       "f_copy",
       {.pixelFormat = gpu::PixelFormat::RGBA8Unorm,
        .blendingEnabled = true,
        .rgbBlendOperation = gpu::BlendOperation::Max,
        .destinationAlphaBlendFactor = gpu::BlendFactor::OneMinusDestinationAlpha},
       nullptr},
      {"a factor past the last",
       "v_post",
       "f_copy",
       {.pixelFormat = gpu::PixelFormat::RGBA8Unorm,
        .sourceRGBBlendFactor = outOfRange(gpu::BlendFactor::OneMinusDestinationAlpha)},
       "blend factor or operation"},
      {"an operation past the last",
       "v_post",
       "f_copy",
       {.pixelFormat = gpu::PixelFormat::RGBA8Unorm, .alphaBlendOperation = outOfRange(gpu::BlendOperation::Max)},
       "blend factor or operation"},
  };
  for (const auto& c : cases) {
    gpu::RenderPipelineDescriptor d;
    // A null name leaves the function unset, which is the condition under test, instead of being
    // looked up.
    if (c.vertex) d.vertexFunction = gpu.library->newFunctionWithName(c.vertex);
    if (c.fragment) d.fragmentFunction = gpu.library->newFunctionWithName(c.fragment);
    d.colorAttachments[0] = c.attachment;
    std::string error;
    const bool made = static_cast<bool>(gpu.device->newRenderPipelineState(d, error));
    // The absence of an expected message doubles as the expectation that the pipeline is made.
    EXPECT_EQ(made, c.mentions == nullptr) << c.what << ": " << error;
    if (c.mentions) {
      EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST_P(Creation, ResourcesOfImpossibleSizesOrFormatsYieldNothing) {
  TestGpu gpu(GetParam());
  EXPECT_FALSE(gpu.device->newTexture({.width = 0}));
  // The height is kept tiny, so it is the width alone and not the number of texels that is too
  // large.
  EXPECT_FALSE(gpu.device->newTexture({.width = 20000, .height = 2}));
  EXPECT_FALSE(gpu.device->newTexture({.pixelFormat = gpu::PixelFormat::Invalid}));
  EXPECT_FALSE(gpu.device->newBuffer(0, 0));
  // Comparisons with NaN are false, so a plain check for a negative sigma would let it through.
  EXPECT_FALSE(gpu.device->newGaussianBlur(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(gpu.device->newSamplerState({.sAddressMode = gpu::SamplerAddressMode::ClampToZero}));
  // A size that is no power of two: the buffer must report the length asked for, not one rounded
  // up.
  auto buffer = gpu.device->newBuffer(100, 0);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->length(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Devices, Creation, testing::ValuesIn(testDevices()), deviceName);

}  // namespace
