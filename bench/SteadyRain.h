#pragma once
// What the frame benchmarks share: a renderer on the software device drawing a seeded rain into a
// headless drawable, warmed past the time the columns take to fill the screen, and the reference
// pass its frames are held against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "gpu/soft/api/SoftDevice.h"
#include "settings/GlyphfallSettings.h"
#include "tests/support/RendererTestAccess.h"

namespace steady {

inline double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
inline double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Frames before the rain is steady: frames grow dearer for some 20 seconds of rain after start,
// while the columns fill the screen, and the coverage maps kept for returning glyphs fill their
// share soon after. 30 seconds at 60 frames a second.
inline constexpr int kFillFrames = 1800;

// The reference pass: write the scene once, read it once while writing the drawable once.
class ReferencePass {
 public:
  ReferencePass(std::size_t w, std::size_t h) : scene_(w * h), drawable_(w * h) {}
  // With `cold`, the caches are first filled with other bytes (64 MB read), as a frame finds the
  // scene after the frame before; without, the pass runs from what the last one left in them.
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
    // The same rain in every case and every run, so that cases differing in one setting, and
    // builds, compare like with like (from the system's entropy, runs of one case differed by up
    // to a third).
    GlyphfallRendererTestAccess::random(*renderer).setScript(
        [engine = std::make_shared<pcg64>(42)](std::int64_t lo, std::int64_t hi) {
          return std::uniform_int_distribution<std::int64_t>(lo, hi)(*engine);
        });
    renderer->apply(settings);
    layer.setDevice(device);
    layer.setFramebufferOnly(false);
    layer.setDrawableSize({w, h});
  }
  // One frame, finished.
  void frame() {
    device->mediaClock().advance(1.0 / 60.0);
    renderer->render(layer);
    device->waitUntilIdle();
  }
  // Draws the rain past the fill on every thread (the steady state in seconds rather than
  // minutes at 5K), then a second more on `threads`, so that what the passes keep of the last
  // ones was made on that count.
  void settle(unsigned threads) {
    for (int i = 0; i < kFillFrames; ++i) frame();
    device->setWorkerThreads(threads);
    for (int i = 0; i < 60; ++i) frame();
  }
};

}  // namespace steady
