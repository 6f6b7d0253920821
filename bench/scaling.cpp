// What more worker threads cost for the same frame, measured so that a shared machine's load
// falls alike on both sides: one device alternates between one thread and `threads` threads
// from frame to frame (the same rain at the same moment), and each side's CPU and wall time are
// summed apart. Reports per frame:
//   cpu1_ms    CPU of the whole process on one thread
//   cpuN_ms    CPU on `threads` threads (0: every thread the process may use)
//   wallN_ms   wall time on `threads` threads
//   cpu_ratio  cpuN / cpu1: the price of the threads (1.0 is free)
//   wall_share wallN / cpu1: the part of a one-thread frame the threads leave to wait for
//              (1 / threads is perfect)
//   threads    the thread count of the N side
#include <benchmark/benchmark.h>

#include <ctime>

#include "gpu/soft/api/SoftDevice.h"
#include "settings/GlyphfallSettings.h"
#include "tests/support/RendererTestAccess.h"

namespace {

double clockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_ThreadScaling(benchmark::State& state) {
  const double w = static_cast<double>(state.range(0)), h = static_cast<double>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  auto device = std::make_shared<gpu::soft::SoftDevice>(threads);
  device->mediaClock().setManual(1.0);
  auto renderer = GlyphfallRenderer::create(device);
  renderer->apply(GlyphfallSettings{});
  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setFramebufferOnly(false);
  layer.setDrawableSize({w, h});
  auto frame = [&](unsigned n, double& cpu, double& wall) {
    device->setWorkerThreads(n);
    device->mediaClock().advance(1.0 / 60.0);
    const double c0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID), w0 = clockSeconds(CLOCK_MONOTONIC);
    renderer->render(layer);
    device->waitUntilIdle();
    cpu += clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    wall += clockSeconds(CLOCK_MONOTONIC) - w0;
  };
  double cpu1 = 0, wall1 = 0, cpuN = 0, wallN = 0;
  // Ten seconds of rain: a frame's cost still grows after the first five, while the screen fills.
  for (int i = 0; i < 600; ++i) frame(threads, cpuN, wallN);
  cpu1 = wall1 = cpuN = wallN = 0;
  std::int64_t pairs = 0;
  for (auto _ : state) {
    frame(1, cpu1, wall1);
    frame(threads, cpuN, wallN);
    ++pairs;
  }
  const double n = static_cast<double>(std::max<std::int64_t>(pairs, 1));
  state.counters["cpu1_ms"] = 1e3 * cpu1 / n;
  state.counters["cpuN_ms"] = 1e3 * cpuN / n;
  state.counters["wallN_ms"] = 1e3 * wallN / n;
  state.counters["cpu_ratio"] = cpu1 > 0 ? cpuN / cpu1 : 0;
  state.counters["wall_share"] = cpu1 > 0 ? wallN / cpu1 : 0;
  device->setWorkerThreads(threads);
  device->mediaClock().advance(1.0 / 60.0);
  renderer->render(layer);
  device->waitUntilIdle();
  state.counters["threads"] = device->workerThreads();
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long threads : {2L, 0L}) {
    b->Args({1920, 1080, threads});
    b->Args({3840, 2160, threads});
  }
  b->ArgNames({"w", "h", "threads"})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_ThreadScaling)->Apply(sizes);

BENCHMARK_MAIN();
