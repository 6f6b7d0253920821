// Whole frames (update, vertices, glyph pass, bloom, post, until the frame completed) and
// rebuilds (atlas, grid, columns, targets) at three screen sizes with the default settings.
//
// Each frame benchmark reports, beside Google Benchmark's own times:
//   cpu_ms   CPU of the whole process per frame (every thread)
//   wall_ms  wall time per frame
//   ref_ms   CPU of the same-run reference: one thread writes a scene-sized texture once, reads it
//            once and writes one drawable once (what a frame cannot do without)
//   ratio    cpu_ms / ref_ms, comparable across machines
//   ref_cold_ms, ratio_cold
//            the same reference with its bytes first pushed out of the caches (by reading 64 MB
//            of other memory), as a frame finds the scene after the frame before: where the
//            scene fits the cache the warm reference runs from it and the frame does not
//   switches context switches per frame (all threads): the hand-offs a frame costs
//   faults   page faults per frame: a frame that allocates anew shows here
// The reference is timed before and after the frames and its median taken, so load on a shared
// machine shifts both alike. BM_SettingsPaired reports the defaults' frame (default_ms) and, of
// frames drawn in turn with it, CRT on, bloom off and `fontScale` 0.6 as ratios to it (crt,
// bloom_off, dense).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "gpu/soft/api/SoftDevice.h"
#include "settings/GlyphfallSettings.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The reference pass: write the scene once, read it once while writing the drawable once.
class ReferencePass {
 public:
  ReferencePass(std::size_t w, std::size_t h) : scene_(w * h), drawable_(w * h) {}
  double cpuSeconds(bool cold = false) {
    if (cold) evict();
    const double t0 = processCpuSeconds();
    ++frame_;
    std::fill(scene_.begin(), scene_.end(), 0xFF000000u | frame_);
    const std::uint32_t* s = scene_.data();
    std::uint32_t* d = drawable_.data();
    for (std::size_t i = 0, n = scene_.size(); i < n; ++i) d[i] = s[i] | 0xFF000000u;
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
    return processCpuSeconds() - t0;
  }
  double medianCpuSeconds(int runs, bool cold = false) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(cpuSeconds(cold));
    return median(std::move(t));
  }

 private:
  void evict() {
    other_.resize(std::size_t{64} << 20 >> 3, 1);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < other_.size(); i += 8) sum += other_[i];  // read only: nothing to write back later
    benchmark::DoNotOptimize(sum);
  }
  std::vector<std::uint32_t> scene_, drawable_;
  std::vector<std::uint64_t> other_;
  std::uint32_t frame_ = 0;
};

struct Rig {
  std::shared_ptr<gpu::soft::SoftDevice> device;
  std::shared_ptr<GlyphfallRenderer> renderer;
  gpu::MetalLayer layer;

  Rig(double w, double h, unsigned threads, const GlyphfallSettings& settings = {}) {
    device = std::make_shared<gpu::soft::SoftDevice>(threads);
    device->mediaClock().setManual(1.0);
    renderer = GlyphfallRenderer::create(device);
    // The same rain in every case, so that cases differing in one setting compare like with like
    // (from the system's entropy, runs of one case differed by up to a third).
    TA::random(*renderer).setScript([engine = std::make_shared<pcg64>(42)](std::int64_t lo, std::int64_t hi) {
      return std::uniform_int_distribution<std::int64_t>(lo, hi)(*engine);
    });
    renderer->apply(settings);
    layer.setDevice(device);
    layer.setFramebufferOnly(false);
    layer.setDrawableSize({w, h});
  }
  void frame() {
    device->mediaClock().advance(1.0 / 60.0);
    renderer->render(layer);
  }
  // Lets the rain reach its steady state (frames keep growing dearer for some 20 seconds after
  // start, while the columns fill the screen), warmed up on every thread, then on `threads`.
  void settle(unsigned threads) {
    for (int i = 0; i < 1500; ++i) frame();
    device->waitUntilIdle();
    device->setWorkerThreads(threads);
    for (int i = 0; i < 30; ++i) frame();
    device->waitUntilIdle();
  }
};

void runFrames(benchmark::State& state, const GlyphfallSettings& settings) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  // Warmed up on every thread, then measured on the case's count.
  Rig rig(static_cast<double>(w), static_cast<double>(h), 0, settings);
  ReferencePass reference(w, h);
  std::vector<double> ref, cold;
  ref.push_back(reference.medianCpuSeconds(5));
  cold.push_back(reference.medianCpuSeconds(5, true));
  rig.settle(static_cast<unsigned>(state.range(2)));
  double cpu = 0.0, wall = 0.0;
  std::int64_t frames = 0;
  rusage u0{}, u1{};
  getrusage(RUSAGE_SELF, &u0);
  for (auto _ : state) {
    const double c0 = processCpuSeconds(), w0 = wallSeconds();
    rig.frame();
    rig.device->waitUntilIdle();
    cpu += processCpuSeconds() - c0;
    wall += wallSeconds() - w0;
    ++frames;
  }
  getrusage(RUSAGE_SELF, &u1);
  ref.push_back(reference.medianCpuSeconds(5));  // after the timed loop: not in Google Benchmark's times
  cold.push_back(reference.medianCpuSeconds(5, true));
  const double refMs = 1e3 * std::min(ref[0], ref[1]), coldMs = 1e3 * std::min(cold[0], cold[1]);
  const double perFrame = 1.0 / static_cast<double>(std::max<std::int64_t>(frames, 1));
  const double cpuMs = 1e3 * cpu * perFrame;
  state.counters["cpu_ms"] = cpuMs;
  state.counters["wall_ms"] = 1e3 * wall * perFrame;
  state.counters["ref_ms"] = refMs;
  state.counters["switches"] = static_cast<double>(u1.ru_nvcsw + u1.ru_nivcsw - u0.ru_nvcsw - u0.ru_nivcsw) * perFrame;
  state.counters["faults"] = static_cast<double>(u1.ru_minflt - u0.ru_minflt) * perFrame;
  state.counters["ratio"] = refMs > 0.0 ? cpuMs / refMs : 0.0;
  state.counters["ref_cold_ms"] = coldMs;
  state.counters["ratio_cold"] = coldMs > 0.0 ? cpuMs / coldMs : 0.0;
}

void BM_Frame(benchmark::State& state) { runFrames(state, GlyphfallSettings{}); }

// The defaults with one setting changed, at 1080p on one thread: each beside BM_Frame's same case.
void BM_FrameCrt(benchmark::State& state) { runFrames(state, GlyphfallSettings{.crt = true}); }
void BM_FrameBloomOff(benchmark::State& state) { runFrames(state, GlyphfallSettings{.bloomStr = 0.0}); }
void BM_FrameDenseGrid(benchmark::State& state) { runFrames(state, GlyphfallSettings{.fontScale = 0.6}); }

// The same three settings against the defaults on one machine moment: a rig for each, drawing one
// frame in turn (the order rotating), so each round compares frames a few milliseconds apart. On
// a machine whose speed swings by half within minutes, cases run one after another can put a
// dearer setting below the defaults. Each ratio is the median of the rounds' ratios. Every rig's
// frame finds the caches full of the others' data, so the times are above BM_Frame's.
void BM_SettingsPaired(benchmark::State& state) {
  const auto w = static_cast<double>(state.range(0)), h = static_cast<double>(state.range(1));
  const std::array<GlyphfallSettings, 4> settings{GlyphfallSettings{}, GlyphfallSettings{.crt = true},
                                                  GlyphfallSettings{.bloomStr = 0.0},
                                                  GlyphfallSettings{.fontScale = 0.6}};
  std::vector<std::unique_ptr<Rig>> rigs;
  for (const GlyphfallSettings& s : settings) {
    rigs.push_back(std::make_unique<Rig>(w, h, 0, s));
    rigs.back()->settle(static_cast<unsigned>(state.range(2)));
  }
  std::array<std::vector<double>, 4> seconds;
  std::size_t round = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < rigs.size(); ++k) {
      const std::size_t r = (round + k) % rigs.size();
      const double c0 = processCpuSeconds();
      rigs[r]->frame();
      rigs[r]->device->waitUntilIdle();
      seconds[r].push_back(processCpuSeconds() - c0);
    }
    ++round;
  }
  auto ratio = [&](std::size_t r) {
    std::vector<double> q;
    for (std::size_t i = 0; i < seconds[0].size(); ++i)
      if (seconds[0][i] > 0.0) q.push_back(seconds[r][i] / seconds[0][i]);
    return median(q);
  };
  state.counters["default_ms"] = 1e3 * median(seconds[0]);
  state.counters["crt"] = ratio(1);
  state.counters["bloom_off"] = ratio(2);
  state.counters["dense"] = ratio(3);
}

void BM_Rebuild(benchmark::State& state) {
  const gpu::Size size{static_cast<double>(state.range(0)), static_cast<double>(state.range(1))};
  Rig rig(size.width, size.height, static_cast<unsigned>(state.range(2)));
  for (auto _ : state) TA::rebuild(*rig.renderer, size);
}

// threads 0 is every thread the process may use.
void sizes(benchmark::internal::Benchmark* b) {
  for (long threads : {1L, 2L, 0L}) {
    b->Args({1920, 1080, threads});
    b->Args({3840, 2160, threads});
    b->Args({5120, 2880, threads});
  }
  b->ArgNames({"w", "h", "threads"})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}
void fullHdOneThread(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080, 1});
  b->ArgNames({"w", "h", "threads"})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}
}  // namespace

BENCHMARK(BM_Frame)->Apply(sizes);
BENCHMARK(BM_FrameCrt)->Apply(fullHdOneThread);
BENCHMARK(BM_FrameBloomOff)->Apply(fullHdOneThread);
BENCHMARK(BM_FrameDenseGrid)->Apply(fullHdOneThread);
BENCHMARK(BM_SettingsPaired)->Apply(fullHdOneThread);
BENCHMARK(BM_Rebuild)->Apply(sizes)->Iterations(5);

BENCHMARK_MAIN();
