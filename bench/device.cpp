// The renderer's frame on each device. EncodeCommit: the CPU time of the renderer's own thread
// for one render() at a steady state (simulation step, vertices, encoding, commit; waits for a free
// frame slot cost no CPU and the GPU's execution runs elsewhere), the figure the frame budget is
// about. WholeFrame: render() and the wait until the GPU finished, wall time and the CPU time of
// the whole process (every device thread), soft beside the Vulkan device in one run. On a machine
// without a GPU the Vulkan device is the CPU implementation (lavapipe): its whole-frame figures
// are for information only.
#include <benchmark/benchmark.h>

#include <string>

#include "gpu/soft/api/SoftDevice.h"
#include "gpu/vulkan/VulkanDevice.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {

std::shared_ptr<gpu::Device> makeDevice(bool vulkan) {
  if (!vulkan) return std::make_shared<gpu::soft::SoftDevice>();
  std::string why;
  return gpu::vulkan::VulkanDevice::create({.allowCpu = true}, why);
}

void idle(gpu::Device& device) {
  if (auto* soft = dynamic_cast<gpu::soft::SoftDevice*>(&device)) soft->waitUntilIdle();
  if (auto* vk = dynamic_cast<gpu::vulkan::VulkanDevice*>(&device)) vk->waitUntilIdle();
}

struct Frame {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<GlyphfallRenderer> renderer;
  gpu::MetalLayer layer;

  Frame(bool vulkan, double width, double height) : device(makeDevice(vulkan)) {
    if (!device) return;
    device->mediaClock().setManual(1.0);
    renderer = GlyphfallRenderer::create(device);
    layer.setDevice(device);
    layer.setDrawableSize({width, height});
    // Into a steady state: every column falling, the pipelines and targets made.
    render();
    for (auto& c : TA::columns(*renderer)) c.delay = 0.0;
    for (int i = 0; i < 5; ++i) render();
    idle(*device);
  }
  void render() {
    device->mediaClock().advance(1.0 / 60);
    renderer->render(layer);
  }
};

void encodeCommit(benchmark::State& state, bool vulkan) {
  Frame frame(vulkan, static_cast<double>(state.range(0)), static_cast<double>(state.range(1)));
  if (!frame.renderer) {
    state.SkipWithError("no such device");
    return;
  }
  for (auto _ : state) frame.render();
  idle(*frame.device);
}

void wholeFrame(benchmark::State& state, bool vulkan) {
  Frame frame(vulkan, static_cast<double>(state.range(0)), static_cast<double>(state.range(1)));
  if (!frame.renderer) {
    state.SkipWithError("no such device");
    return;
  }
  for (auto _ : state) {
    frame.render();
    idle(*frame.device);
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({5120, 2880})->Unit(benchmark::kMillisecond);
}
void wholeSizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK_CAPTURE(encodeCommit, soft, false)->Apply(sizes)->Iterations(120)->Repetitions(3);
BENCHMARK_CAPTURE(encodeCommit, vulkan, true)->Apply(sizes)->Iterations(30)->Repetitions(3);
BENCHMARK_CAPTURE(wholeFrame, soft, false)->Apply(wholeSizes)->Iterations(20)->Repetitions(3);
BENCHMARK_CAPTURE(wholeFrame, vulkan, true)->Apply(wholeSizes)->Iterations(5)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
