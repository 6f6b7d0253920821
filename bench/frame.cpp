// Whole frames (update, vertices, glyph pass, bloom, post, until the frame completed) in the rain's
// steady state, and rebuilds (atlas, grid, columns, targets), at three screen sizes with the
// default settings.
//
// Every frame benchmark first draws the rain past the fill (steady::kFillFrames), so only frames
// of a full screen are timed. They are timed in blocks of kBlockFrames, and between two blocks,
// outside the timing, the reference pass runs cold and warm (kReferenceRuns each, their median);
// each block's frames are held against the references taken just before them, at the same moment
// of a machine whose speed swings within minutes (the reference, all memory traffic, swings more
// than the frame). The times and ratios are medians over the blocks:
//   cpu_ms       CPU of the whole process per frame (every thread)
//   wall_ms      wall time per frame
//   ref_ms       CPU of the reference: one thread writes a scene-sized texture once, reads it
//                once and writes one drawable once (what a frame cannot do without), right after
//                the same pass, so from what of it the caches hold
//   ref_cold_ms  the same pass with its bytes first pushed out of the caches (by reading 64 MB of
//                other memory), as a frame finds the scene after the frame before
//   ratio_cold   cpu_ms / ref_cold_ms of each block: the figure to compare across machines
//   ratio        cpu_ms / ref_ms of each block
// and of the timed frames together:
//   switches     context switches per frame (all threads): the hand-offs a frame costs
//   faults       page faults per frame: a frame that allocates anew shows here
// After the references, kRewarmFrames frames run untimed: the references push the frames' own
// data (set-ups, coverage maps) out of the caches, which frames drawn back to back keep.
// BM_SettingsPaired reports the defaults' frame (default_ms) and, of frames drawn in turn with it,
// CRT on, bloom off and `fontScale` 0.6 as ratios to it (crt, bloom_off, dense).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "SteadyRain.h"  // beside this file
#include "settings/GlyphfallSettings.h"

using TA = GlyphfallRendererTestAccess;
using steady::median;
using steady::processCpuSeconds;
using steady::Rig;
using steady::wallSeconds;

namespace {

constexpr int kBlockFrames = 16;
constexpr int kBlocks = 16;
constexpr int kReferenceRuns = 3;
constexpr int kRewarmFrames = 2;

// The blocks' figures, each block's frames against the references taken right before it.
struct Blocks {
  std::vector<double> cpu, wall, ref, cold, ratio, ratioCold;
  double frameCpu = 0.0, frameWall = 0.0;
  int frames = 0;

  void begin(steady::ReferencePass& reference, Rig& rig) {
    cold.push_back(reference.medianCpuSeconds(kReferenceRuns, true));
    ref.push_back(reference.medianCpuSeconds(kReferenceRuns));
    for (int i = 0; i < kRewarmFrames; ++i) rig.frame();
    frameCpu = frameWall = 0.0;
    frames = 0;
  }
  // Returns whether the block is complete.
  bool add(double cpuSeconds, double wallSeconds) {
    frameCpu += cpuSeconds, frameWall += wallSeconds;
    if (++frames < kBlockFrames) return false;
    const double c = frameCpu / frames;
    cpu.push_back(c), wall.push_back(frameWall / frames);
    ratio.push_back(c / ref.back()), ratioCold.push_back(c / cold.back());
    return true;
  }
};

void runFrames(benchmark::State& state, const GlyphfallSettings& settings) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  // Warmed up on every thread, then measured on the case's count.
  Rig rig(static_cast<double>(w), static_cast<double>(h), 0, settings);
  steady::ReferencePass reference(w, h);
  rig.settle(static_cast<unsigned>(state.range(2)));
  Blocks blocks;
  bool starting = true;
  rusage u0{}, u1{};
  getrusage(RUSAGE_SELF, &u0);
  for (auto _ : state) {
    if (starting) {
      state.PauseTiming();
      getrusage(RUSAGE_SELF, &u1);
      blocks.begin(reference, rig);
      rusage u2{};
      getrusage(RUSAGE_SELF, &u2);  // what the references and re-warming took is not the frames'
      u0.ru_nvcsw += u2.ru_nvcsw - u1.ru_nvcsw, u0.ru_nivcsw += u2.ru_nivcsw - u1.ru_nivcsw;
      u0.ru_minflt += u2.ru_minflt - u1.ru_minflt;
      state.ResumeTiming();
    }
    const double c0 = processCpuSeconds(), w0 = wallSeconds();
    rig.frame();
    starting = blocks.add(processCpuSeconds() - c0, wallSeconds() - w0);
  }
  getrusage(RUSAGE_SELF, &u1);
  const double perFrame = 1.0 / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["cpu_ms"] = 1e3 * median(blocks.cpu);
  state.counters["wall_ms"] = 1e3 * median(blocks.wall);
  state.counters["ref_ms"] = 1e3 * median(blocks.ref);
  state.counters["ref_cold_ms"] = 1e3 * median(blocks.cold);
  state.counters["ratio"] = median(blocks.ratio);
  state.counters["ratio_cold"] = median(blocks.ratioCold);
  state.counters["switches"] = static_cast<double>(u1.ru_nvcsw + u1.ru_nivcsw - u0.ru_nvcsw - u0.ru_nivcsw) * perFrame;
  state.counters["faults"] = static_cast<double>(u1.ru_minflt - u0.ru_minflt) * perFrame;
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
// Whole blocks, and one run of the function: each run settles its rig anew.
void steadyFrames(benchmark::internal::Benchmark* b) { b->Iterations(kBlocks * kBlockFrames); }
void fullHdOneThread(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080, 1});
  b->ArgNames({"w", "h", "threads"})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}
}  // namespace

BENCHMARK(BM_Frame)->Apply(sizes)->Apply(steadyFrames);
BENCHMARK(BM_FrameCrt)->Apply(fullHdOneThread)->Apply(steadyFrames);
BENCHMARK(BM_FrameBloomOff)->Apply(fullHdOneThread)->Apply(steadyFrames);
BENCHMARK(BM_FrameDenseGrid)->Apply(fullHdOneThread)->Apply(steadyFrames);
BENCHMARK(BM_SettingsPaired)->Apply(fullHdOneThread)->Iterations(64);
BENCHMARK(BM_Rebuild)->Apply(sizes)->Iterations(5);

BENCHMARK_MAIN();
