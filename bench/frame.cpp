// Whole frames (update, vertices, glyph pass, bloom, post, until the frame completed) and
// rebuilds (atlas, grid, columns, targets) at three screen sizes with the default settings.
// Real time is wall time per frame; CPU time is summed over every thread of the process.
#include <benchmark/benchmark.h>

#include "render/GlyphfallSettings.h"
#include "render/gpu/soft/api/SoftDevice.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {
struct Rig {
  std::shared_ptr<gpu::soft::SoftDevice> device;
  std::shared_ptr<GlyphfallRenderer> renderer;
  gpu::MetalLayer layer;

  Rig(double w, double h, unsigned threads) {
    device = std::make_shared<gpu::soft::SoftDevice>(threads);
    device->mediaClock().setManual(1.0);
    renderer = GlyphfallRenderer::create(device);
    renderer->apply(GlyphfallSettings{});
    layer.setDevice(device);
    layer.setFramebufferOnly(false);
    layer.setDrawableSize({w, h});
  }
  void frame() {
    device->mediaClock().advance(1.0 / 60.0);
    renderer->render(layer);
  }
};

void BM_Frame(benchmark::State& state) {
  Rig rig(static_cast<double>(state.range(0)), static_cast<double>(state.range(1)),
          static_cast<unsigned>(state.range(2)));
  // Let the rain fill the screen as it does a few seconds after start.
  for (int i = 0; i < 300; ++i) rig.frame();
  rig.device->waitUntilIdle();
  for (auto _ : state) {
    rig.frame();
    rig.device->waitUntilIdle();
  }
}

void BM_Rebuild(benchmark::State& state) {
  const gpu::Size size{static_cast<double>(state.range(0)), static_cast<double>(state.range(1))};
  Rig rig(size.width, size.height, static_cast<unsigned>(state.range(2)));
  for (auto _ : state) TA::rebuild(*rig.renderer, size);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long threads : {0L, 1L}) {
    b->Args({1920, 1080, threads});
    b->Args({3840, 2160, threads});
    b->Args({5120, 2880, threads});
  }
  b->ArgNames({"w", "h", "threads"})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}
}  // namespace

BENCHMARK(BM_Frame)->Apply(sizes);
BENCHMARK(BM_Rebuild)->Apply(sizes)->Iterations(5);

BENCHMARK_MAIN();
