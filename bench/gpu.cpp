// The software device's passes at screen sizes: the post pass, a glyph pass of alpha-blended
// atlas quads, the quarter-size downsample and the bloom blur. Each iteration encodes, commits and
// waits for one command buffer. Real time is wall time; CPU time is summed over all threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/soft/api/SoftDevice.h"
#include "settings/GlyphfallSettings.h"
#include "shaders/ShaderSource.h"
#include "shaders/ShaderTypes.h"
#include "tests/support/RendererTestAccess.h"

namespace {

// Measures single render passes and blurs of the software device in isolation, each on textures
// prepared before timing begins. A rig owns the device and what is made from it; a benchmark takes
// its pipeline and textures from the rig, fills the inputs from fixed seeds, and then repeats the
// same commands on them, so each iteration does equal work. The thread count comes last among the
// arguments of the post and downsample cases but first in those of the glyph and blur cases.
struct Rig {
  std::shared_ptr<gpu::soft::SoftDevice> device;
  std::shared_ptr<gpu::CommandQueue> queue;
  std::shared_ptr<gpu::Library> library;
  std::shared_ptr<gpu::SamplerState> sampler;

  explicit Rig(unsigned threads) : device(std::make_shared<gpu::soft::SoftDevice>(threads)) {
    queue = device->newCommandQueue();
    std::string error;
    library = device->newLibraryWithSource(kShaderSource, error);
    sampler = device->newSamplerState(
        {.minFilter = gpu::SamplerMinMagFilter::Linear, .magFilter = gpu::SamplerMinMagFilter::Linear});
  }
  // The colour factors give source-over: a fragment of alpha 0.25 adds a quarter of itself to
  // three quarters of what the target holds. They matter only with `blend` on; the post and
  // downsample passes turn it off and overwrite the target.
  std::shared_ptr<gpu::RenderPipelineState> pipeline(const char* v, const char* f, bool blend) {
    gpu::RenderPipelineDescriptor d;
    d.vertexFunction = library->newFunctionWithName(v);
    d.fragmentFunction = library->newFunctionWithName(f);
    d.colorAttachments[0] = {.pixelFormat = gpu::PixelFormat::BGRA8Unorm,
                             .blendingEnabled = blend,
                             .sourceRGBBlendFactor = gpu::BlendFactor::SourceAlpha,
                             .sourceAlphaBlendFactor = gpu::BlendFactor::SourceAlpha,
                             .destinationRGBBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha,
                             .destinationAlphaBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha};
    std::string error;
    return device->newRenderPipelineState(d, error);
  }
  std::shared_ptr<gpu::Texture> texture(std::size_t w, std::size_t h,
                                        gpu::PixelFormat format = gpu::PixelFormat::BGRA8Unorm) {
    // Both usages are set so that one helper serves for textures a pass samples and for those it
    // draws into.
    return device->newTexture(
        {.pixelFormat = format, .width = w, .height = h, .usage = gpu::Usage::ShaderRead | gpu::Usage::RenderTarget});
  }
  static gpu::RenderPassDescriptor clearing(std::shared_ptr<gpu::Texture> target) {
    gpu::RenderPassDescriptor p;
    // Clearing makes each iteration start from the same black target; without it the blended glyph
    // quads would pile up on the frame before. Store keeps the drawn result once the pass ends.
    p.colorAttachments[0] = {.texture = std::move(target),
                             .loadAction = gpu::LoadAction::Clear,
                             .clearColor = {0, 0, 0, 1},
                             .storeAction = gpu::StoreAction::Store};
    return p;
  }
};

// Noise-filled texture, so sampling reads varied values.
void fill(gpu::Texture& t, unsigned seed) {
  std::mt19937 rng(seed);
  // Four bytes per texel, so `t` must have a four-byte format such as the default of `texture()`.
  // The row stride passed below rests on the same size.
  std::vector<std::uint8_t> px(t.width() * t.height() * 4);
  for (auto& p : px) p = static_cast<std::uint8_t>(rng());
  t.replaceRegion(gpu::Region::make2D(0, 0, t.width(), t.height()), 0, px.data(), t.width() * 4);
}

void BM_PostPass(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  Rig rig(static_cast<unsigned>(state.range(2)));
  // The bloom texture has a quarter of the scene's width and height, 480 x 270 for 1920 x 1080, so
  // the pass samples two textures of different scale.
  auto scene = rig.texture(w, h), bloom = rig.texture(w / 4, h / 4), target = rig.texture(w, h);
  fill(*scene, 1);
  fill(*bloom, 2);
  auto pipeline = rig.pipeline("v_post", "f_post", false);
  PostU u{};
  u.res[0] = static_cast<float>(w), u.res[1] = static_cast<float>(h);
  // The time is a constant, so the uniforms, and with them the image, are the same in each
  // iteration.
  u.time = 12.5f, u.bloom = 0.9f, u.scan = 0.16f, u.vignette = 0.35f, u.flicker = 0.05f;
  for (auto _ : state) {
    auto cb = rig.queue->commandBuffer();
    auto enc = cb->renderCommandEncoder(Rig::clearing(target));
    enc->setRenderPipelineState(pipeline);
    enc->setFragmentTexture(scene, 0);
    enc->setFragmentTexture(bloom, 1);
    enc->setFragmentSamplerState(rig.sampler, 0);
    enc->setFragmentBytes(&u, sizeof u, 0);
    // Three vertices with no vertex buffer bound: `v_post` has no vertex data to read, unlike
    // `v_main` in the glyph pass.
    enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    enc->endEncoding();
    cb->commit();
    // Waiting keeps the drawing inside the timed iteration; with the commit alone, work could
    // still be running when the next one starts.
    cb->waitUntilCompleted();
  }
  // Items are target pixels, 2,073,600 per iteration at 1920 x 1080, so the rates of different
  // sizes can be compared.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w * h));
}

void BM_Downsample(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  Rig rig(static_cast<unsigned>(state.range(2)));
  // The target has a sixteenth of the scene's pixels, and the pass shades one fragment for each of
  // those, not for each scene pixel.
  auto scene = rig.texture(w, h), down = rig.texture(w / 4, h / 4);
  fill(*scene, 3);
  auto pipeline = rig.pipeline("v_post", "f_copy", false);
  for (auto _ : state) {
    auto cb = rig.queue->commandBuffer();
    auto enc = cb->renderCommandEncoder(Rig::clearing(down));
    enc->setRenderPipelineState(pipeline);
    enc->setFragmentTexture(scene, 0);
    enc->setFragmentSamplerState(rig.sampler, 0);
    enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }
}

// The renderer's own glyph atlas at 1920 x 1080 with the default settings: 75 x 2 cells of
// 54 x 59 texels, glyphs with their glow, mostly transparent.
std::shared_ptr<gpu::Texture> glyphAtlas(Rig& rig) {
  auto renderer = GlyphfallRenderer::create(rig.device);
  renderer->apply(GlyphfallSettings{});
  GlyphfallRendererTestAccess::rebuild(*renderer, {1920, 1080});
  // The renderer ends with this function; the returned shared pointer keeps the atlas alive. It
  // was made on the rig's device, so the rig's encoders can bind it.
  return GlyphfallRendererTestAccess::atlas(*renderer);
}

void BM_GlyphPass(benchmark::State& state) {
  constexpr float W = 1920, H = 1080;
  Rig rig(static_cast<unsigned>(state.range(0)));
  const auto quads = static_cast<int>(state.range(1));
  auto atlas = glyphAtlas(rig);
  auto target = rig.texture(1920, 1080);
  auto pipeline = rig.pipeline("v_main", "f_main", true);
  // Six vertices per quad, as two triangles without an index buffer. They are written once here,
  // before the timing, and each iteration draws the same buffer.
  auto buffer = rig.device->newBuffer(static_cast<std::size_t>(quads) * 6 * sizeof(Vtx), 0);
  auto* v = static_cast<Vtx*>(buffer->contents());
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int q = 0; q < quads; ++q) {
    // Columns of 16 pixels, rows of 21, quads of 54 x 59 at scales 0.6 to 1.2 as the rain draws them.
    const float scale = 0.6f + 0.6f * unit(rng);
    // 120 columns of 16 fill the width of 1920. 53 rows of 21 reach 1113, past the height of 1080:
    // the last row is centred at 1102.5, so its quads are cut off partly or wholly.
    const float cx = (std::floor(unit(rng) * 120) + 0.5f) * 16, cy = (std::floor(unit(rng) * 53) + 0.5f) * 21;
    const float hw = 27 * scale, hh = 29.5f * scale;
    // Pixels to clip space, with y flipped because pixel rows count downwards: x 960 becomes 0, y
    // 0 becomes 1 and y 1080 becomes -1.
    const float l = (cx - hw) / W * 2 - 1, r = (cx + hw) / W * 2 - 1, t = 1 - (cy - hh) / H * 2,
                b = 1 - (cy + hh) / H * 2;
    const int g = static_cast<int>(unit(rng) * 104);
    // Glyphs run along the first atlas row of 75 cells, then into the second: glyph 80 is column 5
    // of row 1, so u0 is 5/75 and v0 is 0.5.
    const float u0 = static_cast<float>(g % 75) / 75.0f, v0 = static_cast<float>(g / 75) * 0.5f;
    const float u1 = u0 + 1.0f / 75.0f, v1 = v0 + 0.5f;
    const float c[4] = {0.1f * unit(rng), unit(rng), 0.35f * unit(rng), 1.0f};
    const Vtx corners[6] = {{{l, t}, {u0, v0}, {c[0], c[1], c[2], c[3]}}, {{l, b}, {u0, v1}, {c[0], c[1], c[2], c[3]}},
                            {{r, b}, {u1, v1}, {c[0], c[1], c[2], c[3]}}, {{l, t}, {u0, v0}, {c[0], c[1], c[2], c[3]}},
                            {{r, b}, {u1, v1}, {c[0], c[1], c[2], c[3]}}, {{r, t}, {u1, v0}, {c[0], c[1], c[2], c[3]}}};
    std::memcpy(v + q * 6, corners, sizeof corners);
  }
  for (auto _ : state) {
    auto cb = rig.queue->commandBuffer();
    auto enc = cb->renderCommandEncoder(Rig::clearing(target));
    enc->setRenderPipelineState(pipeline);
    enc->setVertexBuffer(buffer, 0, 0);
    enc->setFragmentTexture(atlas, 0);
    enc->setFragmentSamplerState(rig.sampler, 0);
    enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, static_cast<std::size_t>(quads) * 6);
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }
  state.SetItemsProcessed(state.iterations() * quads);
}

// The bloom's blur on the quarter-size texture of a 1080p, 4K or 5K screen, with its sigma.
void BM_Blur(benchmark::State& state) {
  Rig rig(static_cast<unsigned>(state.range(0)));
  const auto w = static_cast<std::size_t>(state.range(1)), h = static_cast<std::size_t>(state.range(2));
  auto source = rig.texture(w, h), destination = rig.texture(w, h);
  fill(*source, 4);
  // Sigma grows with the height, so the blur covers the same share of each screen: 1.6875 for 270
  // rows, 3.375 for 540 and 4.5 for 720.
  auto blur = rig.device->newGaussianBlur(static_cast<float>(h) / 160.0f);
  blur->setEdgeMode(gpu::EdgeMode::Clamp);
  for (auto _ : state) {
    auto cb = rig.queue->commandBuffer();
    blur->encode(*cb, source, destination);
    cb->commit();
    cb->waitUntilCompleted();
  }
}

void screens(benchmark::internal::Benchmark* b) {
  for (long threads : {0L, 1L}) {
    b->Args({1920, 1080, threads});
    b->Args({3840, 2160, threads});
  }
  // The names follow the order of the arguments above. Workers do part of the drawing, so the CPU
  // time must be the whole process's, and wall time decides how many iterations run.
  b->ArgNames({"w", "h", "threads"})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_PostPass)->Apply(screens);
BENCHMARK(BM_Downsample)->Apply(screens);
BENCHMARK(BM_GlyphPass)
    ->ArgsProduct({{0, 1}, {3000, 6000}})
    ->ArgNames({"threads", "quads"})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
// The product gives 480 x 270 on every thread and on one; the two larger sizes run on one thread
// only.
BENCHMARK(BM_Blur)
    ->ArgsProduct({{0, 1}, {480}, {270}})
    ->Args({1, 960, 540})
    ->Args({1, 1280, 720})
    ->ArgNames({"threads", "w", "h"})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
