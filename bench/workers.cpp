// What the worker pool costs per job, apart from the job's own work: a pass whose tasks are almost
// empty, handed out again and again, as the passes of a frame are once their kernels skip what did
// not change. Each benchmark reports per job:
//   cpu_us   CPU of the whole process (every thread)
//   wall_us  wall time
// Back to back: the next job follows at once. With a gap: the calling thread works alone for
// 50 us between jobs, as it bins a pass's primitives, so helpers fall idle and must be woken.
// threads 0 is every thread the process may use.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>

#include "render/gpu/soft/exec/WorkerPool.h"

namespace {

double clockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void spinFor(double seconds) {
  const double end = clockSeconds(CLOCK_MONOTONIC) + seconds;
  while (clockSeconds(CLOCK_MONOTONIC) < end) {
  }
}

void runJobs(benchmark::State& state, double gap) {
  const int tasks = static_cast<int>(state.range(0));
  gpu::soft::WorkerPool workers(static_cast<unsigned>(state.range(1)));
  std::atomic<long> sum{0};
  auto task = [&](int i) { sum.fetch_add(i, std::memory_order_relaxed); };
  workers.run(tasks, gpu::soft::IndexTask(task));  // the helpers started
  double cpu = 0.0, wall = 0.0;
  std::int64_t jobs = 0;
  for (auto _ : state) {
    if (gap > 0.0) {
      state.PauseTiming();
      spinFor(gap);
      state.ResumeTiming();
    }
    const double c0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID), w0 = clockSeconds(CLOCK_MONOTONIC);
    workers.run(tasks, gpu::soft::IndexTask(task));
    cpu += clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    wall += clockSeconds(CLOCK_MONOTONIC) - w0;
    ++jobs;
  }
  benchmark::DoNotOptimize(sum.load());
  const double n = static_cast<double>(std::max<std::int64_t>(jobs, 1));
  state.counters["cpu_us"] = 1e6 * cpu / n;
  state.counters["wall_us"] = 1e6 * wall / n;
  state.counters["threads"] = workers.threads();
}

void BM_JobBackToBack(benchmark::State& state) { runJobs(state, 0.0); }
void BM_JobAfterGap(benchmark::State& state) { runJobs(state, 50e-6); }

void cases(benchmark::internal::Benchmark* b) {
  for (long threads : {1L, 2L, 4L, 0L})
    for (long tasks : {1L, 2L, 72L}) b->Args({tasks, threads});
  b->ArgNames({"tasks", "threads"})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_JobBackToBack)->Apply(cases);
BENCHMARK(BM_JobAfterGap)->Apply(cases);

BENCHMARK_MAIN();
