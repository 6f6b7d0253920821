#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "gpu/MetalLayer.h"
#include "gpu/soft/api/SoftDevice.h"
#include "gpu/soft/sched/CpuBudget.h"
#include "gpu/soft/sched/WorkerPool.h"
#include "tests/gpu/GpuHarness.h"

namespace {

using gpu::soft::IndexTask;
using gpu::soft::WorkerPool;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Work the pool can measure: CPU time of the thread that runs it.
void busyFor(double seconds) {
  const double end = threadCpuSeconds() + seconds;
  while (threadCpuSeconds() < end) {
  }
}

TEST(WorkerPool, RunsEveryIndexOnceOnAWorkerBelowTheCap) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    WorkerPool workers(threads);
    for (int count : {1, 2, 3, 7, 72, 300}) {
      // Uneven work, so that threads finish their shares at different times and take others' tails,
      // and each index worth a helper of its own.
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
      std::atomic<unsigned> highestWorker{0};
      auto task = [&](int i, unsigned worker) {
        busyFor(i % 5 == 0 ? 300e-6 : 120e-6);
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        for (unsigned w = highestWorker.load(); w < worker && !highestWorker.compare_exchange_weak(w, worker);) {
        }
      };
      for (int repeat = 0; repeat < 3; ++repeat) {
        for (auto& r : runs) r = 0;
        workers.run(count, IndexTask(task));
        int wrong = 0;
        for (auto& r : runs) wrong += r.load() != 1;
        EXPECT_EQ(wrong, 0) << threads << " threads, " << count << " indices";
      }
      EXPECT_LT(highestWorker.load(), threads);
    }
  }
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(WorkerPool, CallsOnlyTheHelpersAJobsWorkNeedsAndIdleHelpersCostNothing) {
  WorkerPool workers(8);
  std::atomic<int> done{0};
  bool heavy = true, descheduled = false;
  // Heavy indices each take far more than a share worth a helper; light ones almost nothing. A
  // descheduled job's first index sleeps, as a thread waits whose CPU the machine gave away.
  auto task = [&](int index) {
    if (heavy) busyFor(4e-3);
    if (descheduled && index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    done.fetch_add(1);
  };
  auto calls = [&](int count) {
    const std::uint64_t before = workers.helperCalls();
    workers.run(count, IndexTask(task));
    return workers.helperCalls() - before;
  };
  EXPECT_EQ(calls(16), 7u) << "enough work for every thread";
  EXPECT_EQ(calls(16), 7u);
  EXPECT_EQ(calls(1), 0u) << "a single index runs on the calling thread alone";
  EXPECT_EQ(calls(2), 1u) << "two indices call one helper, not all seven";
  workers.setThreads(3);
  EXPECT_EQ(calls(16), 2u) << "a lowered cap";
  workers.setThreads(8);
  heavy = false;
  // A size of its own, measured light from the start. Few indices, so that even a slow build
  // (sanitizers make each index and the threads' contention over the shares dearer) measures
  // the job far below a share worth a helper.
  calls(8);
  calls(8);
  calls(8);
  EXPECT_EQ(calls(8), 0u) << "work too small to share runs on the calling thread";
  descheduled = true;
  calls(8);
  descheduled = false;
  EXPECT_EQ(calls(8), 0u) << "one job that waited for a CPU is not heavy work";
  EXPECT_EQ(calls(8), 0u);
  heavy = true;
  calls(8);  // measured heavy once: one of the last three
  calls(8);  // and twice: the median
  EXPECT_GE(calls(8), 3u);
  EXPECT_EQ(done.load(), 16 + 16 + 1 + 2 + 16 + 10 * 8);
  // Seven started helpers and nothing to do: no thread of the process spins.
  const double cpu0 = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(processCpuSeconds() - cpu0, 0.02);
}

// Each thread added makes all the others' work dearer, so beyond two a job takes n threads only
// when its work gives each of them n^2 shares, not the one share that would repay a single helper.
TEST(WorkerPool, AJobsThreadsGrowWithTheCubeRootOfItsWork) {
  WorkerPool workers(16);
  auto task = [](int) { busyFor(180e-6); };
  auto calls = [&](int count) {
    const std::uint64_t before = workers.helperCalls();
    workers.run(count, IndexTask(task));
    return workers.helperCalls() - before;
  };
  // Work of 0.36, 3.6 and 11.5 ms (3.6, 36 and 115 shares): two threads, then the cube root's
  // 3.3 and 4.9, so 1, 2 and 3 helpers (n^2 / 4 shares each would give 2.4, 5.2 and 7.7 threads,
  // one share each 3.6, 36 and 115, which the counts and the cap hold at 1, 15 and 15 helpers).
  // The first job of each size runs unmeasured, on every thread it has indices for. A loaded
  // machine measures the work up to a third dearer than it is (the calling thread's overhead
  // counts in), hence one helper more where the count leaves room.
  struct Case {
    int count;
    std::uint64_t fewest, most;
  };
  for (const Case& c : {Case{2, 1, 1}, Case{20, 2, 2}, Case{64, 3, 4}}) {
    calls(c.count);
    const std::uint64_t called = calls(c.count);
    EXPECT_GE(called, c.fewest) << c.count << " indices";
    EXPECT_LE(called, c.most) << c.count << " indices";
  }
  // Where a frame-rate governor chose the cap, one share each: every thread of the cap.
  workers.setFrugal(false);
  EXPECT_EQ(calls(8), 7u);
  EXPECT_EQ(calls(32), 15u);
}

// A job whose count moves from run to run (as the glyph maps to make do from frame to frame) is
// measured once for counts within a power of two, and leaves the other jobs' measurements alone:
// were each count a job of its own, each would run unmeasured on every thread, and push out the
// measurement of a job that runs every time.
TEST(WorkerPool, AJobWhoseCountMovesStaysMeasuredAndLeavesOthersMeasured) {
  WorkerPool workers(4);
  auto steady = [](int) {};
  auto moving = [](int) {};
  auto calls = [&](auto& task, int count) {
    const std::uint64_t before = workers.helperCalls();
    workers.run(count, IndexTask(task));
    return workers.helperCalls() - before;
  };
  calls(steady, 8);
  calls(steady, 8);
  ASSERT_EQ(calls(steady, 8), 0u) << "light work, measured";
  std::uint64_t movingCalls = 0;
  for (int count = 9; count <= 30; ++count) movingCalls += calls(moving, count);  // counts 8-15 and 16-31
  EXPECT_LE(movingCalls, 2u * 3u) << "only the first job of each power of two runs unmeasured";
  EXPECT_EQ(calls(steady, 8), 0u) << "the steady job is still measured";
}

struct Frame {
  Bytes scene, down, blur, shown;
  bool operator==(const Frame&) const = default;
};

// A frame as the renderer draws one: blended quads and a few free triangles into the scene,
// the quarter-size copy, its blur and the post pass with every effect on.
Frame drawFrame(TestGpu& gpu) {
  constexpr std::size_t W = 301, H = 203, DW = W / 4, DH = H / 4;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Bytes atlasTexels(64 * 32 * 4);
  for (auto& t : atlasTexels) t = static_cast<std::uint8_t>(unit(rng) < 0.3f ? 0 : unit(rng) * 255.0f);
  auto atlas = gpu.texture(64, 32, atlasTexels, gpu::PixelFormat::RGBA8Unorm);
  std::vector<Vtx> v;
  for (int q = 0; q < 400; ++q) {
    const float x = unit(rng) * W - 10, y = unit(rng) * H - 10, s = 8 + unit(rng) * 50;
    const float u0 = std::floor(unit(rng) * 8) / 8, v0 = std::floor(unit(rng) * 4) / 4;
    const auto quadVertices =
        quad(W, H, x, y, x + s, y + s * 1.1f, u0, v0, u0 + 0.125f, v0 + 0.25f, {unit(rng), unit(rng), unit(rng), 1.0f});
    v.insert(v.end(), quadVertices.begin(), quadVertices.end());
  }
  for (int t = 0; t < 30; ++t)
    v.push_back(Vtx{
        {unit(rng) * 2 - 1, unit(rng) * 2 - 1}, {unit(rng), unit(rng)}, {unit(rng), unit(rng), unit(rng), unit(rng)}});

  auto scene = gpu.texture(W, H), down = gpu.texture(DW, DH), blurred = gpu.texture(DW, DH), shown = gpu.texture(W, H);
  auto sampler = gpu.sampler();
  auto blur = gpu.device->newGaussianBlur(1.6875f);
  blur->setEdgeMode(gpu::EdgeMode::Clamp);
  auto cb = gpu.queue->commandBuffer();
  auto glyphs = cb->renderCommandEncoder(TestGpu::pass(scene, gpu::LoadAction::Clear));
  glyphs->setRenderPipelineState(gpu.pipeline("v_main", "f_main", kSourceOver));
  glyphs->setVertexBuffer(gpu.vertices(v), 0, 0);
  glyphs->setFragmentTexture(atlas, 0);
  glyphs->setFragmentSamplerState(sampler, 0);
  glyphs->drawPrimitives(gpu::PrimitiveType::Triangle, 0, v.size());
  glyphs->endEncoding();
  auto copy = cb->renderCommandEncoder(TestGpu::pass(down, gpu::LoadAction::Clear));
  copy->setRenderPipelineState(gpu.pipeline("v_post", "f_copy"));
  copy->setFragmentTexture(scene, 0);
  copy->setFragmentSamplerState(sampler, 0);
  copy->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
  copy->endEncoding();
  blur->encode(*cb, down, blurred);
  PostU u{};
  u.res[0] = W, u.res[1] = H, u.time = 3.25f, u.bloom = 0.9f, u.scan = 0.16f, u.vignette = 0.35f, u.flicker = 0.05f;
  auto post = cb->renderCommandEncoder(TestGpu::pass(shown, gpu::LoadAction::Clear));
  post->setRenderPipelineState(gpu.pipeline("v_post", "f_post"));
  post->setFragmentTexture(scene, 0);
  post->setFragmentTexture(blurred, 1);
  post->setFragmentSamplerState(sampler, 0);
  post->setFragmentBytes(&u, sizeof u, 0);
  post->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
  post->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  return {TestGpu::read(*scene), TestGpu::read(*down), TestGpu::read(*blurred), TestGpu::read(*shown)};
}

TEST(Threads, FrameIsByteIdenticalWithOneOrSixteenWorkers) {
  auto sixteenWorkers = std::make_shared<gpu::soft::SoftDevice>(16);
  TestGpu one(std::make_shared<gpu::soft::SoftDevice>(1)), sixteen(sixteenWorkers);
  const Frame a = drawFrame(one), b = drawFrame(sixteen);
  EXPECT_NE(a.scene, Bytes(a.scene.size(), 0)) << "the frame draws something";
  EXPECT_EQ(a.scene, b.scene);
  EXPECT_EQ(a.down, b.down);
  EXPECT_EQ(a.blur, b.blur);
  EXPECT_EQ(a.shown, b.shown);
  // The cap changes on a live device too.
  sixteenWorkers->setWorkerThreads(3);
  EXPECT_TRUE(drawFrame(sixteen) == a);
}

// The governor wired into the device: light frames settle on one thread, whatever the device
// was made with, and a fixed count ends the adaptation.
TEST(Threads, AdaptiveDeviceRunsLightFramesOnOneThread) {
  auto device = std::make_shared<gpu::soft::SoftDevice>(4);
  TestGpu gpu(device);
  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setDrawableSize({64, 64});
  layer.setPresentationSink([](const gpu::Texture&) {});
  auto frame = [&] {
    auto cb = gpu.queue->commandBuffer();
    auto drawable = layer.nextDrawable();
    cb->renderCommandEncoder(TestGpu::pass(drawable->texture(), gpu::LoadAction::Clear))->endEncoding();
    cb->presentDrawable(std::move(drawable));
    cb->commit();
    cb->waitUntilCompleted();
    return device->workerThreads();
  };
  device->setAdaptiveWorkers(1.0 / 60.0);
  EXPECT_EQ(frame(), std::min(gpu::soft::usableCpus(), gpu::soft::WorkerPool::kMaxThreads))
      << "starts with every thread";
  unsigned threads = 0;
  for (int i = 0; i < 40; ++i) threads = frame();
  EXPECT_EQ(threads, 1u);
  device->setWorkerThreads(3);
  EXPECT_EQ(frame(), 3u);
}

}  // namespace
