// What the worker pool costs per job, apart from the job's own work. Each benchmark reports per
// job:
//   cpu_us       CPU of the whole process (every thread)
//   wall_us      wall time
//   overhead_us  cpu_us less the work itself (`work` microseconds of spinning per index)
//   helpers      helpers called per job
// work 0: a pass whose indices are almost empty, as a pass that skips what did not change can be;
// the pool then keeps it on the calling thread. work 100: enough per index that every thread is
// called, so overhead_us less that of one thread is the price of the hand-out, the wake-ups and
// the wait (the spinning's own clock reads are in both).
// Back to back: the next job follows at once. With a gap: the calling thread works alone for
// 50 us between jobs, as it bins a pass's primitives, so helpers fall idle and must be woken.
// threads 0 is every thread the process may use.
#include <benchmark/benchmark.h>

#include <ctime>

#include "gpu/soft/sched/WorkerPool.h"

namespace {

double clockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Busy for `seconds` of the calling thread's CPU time (wall time would count what the machine
// took away from it as work done).
void spinFor(double seconds) {
  const double end = clockSeconds(CLOCK_THREAD_CPUTIME_ID) + seconds;
  while (clockSeconds(CLOCK_THREAD_CPUTIME_ID) < end) {
  }
}

void runJobs(benchmark::State& state, double gap) {
  const int tasks = static_cast<int>(state.range(0));
  gpu::soft::WorkerPool workers(static_cast<unsigned>(state.range(1)));
  const double work = 1e-6 * static_cast<double>(state.range(2));
  auto task = [&](int) {
    if (work > 0.0) spinFor(work);
  };
  workers.run(tasks, gpu::soft::IndexTask(task));  // the helpers started, the job's cost measured
  double cpu = 0.0, wall = 0.0;
  std::int64_t jobs = 0;
  const std::uint64_t calls0 = workers.helperCalls();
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
  const double n = static_cast<double>(std::max<std::int64_t>(jobs, 1));
  state.counters["cpu_us"] = 1e6 * cpu / n;
  state.counters["wall_us"] = 1e6 * wall / n;
  state.counters["overhead_us"] = 1e6 * (cpu / n - work * tasks);
  state.counters["helpers"] = static_cast<double>(workers.helperCalls() - calls0) / n;
}

void BM_JobBackToBack(benchmark::State& state) { runJobs(state, 0.0); }
void BM_JobAfterGap(benchmark::State& state) { runJobs(state, 50e-6); }

void cases(benchmark::internal::Benchmark* b) {
  for (long work : {0L, 100L})
    for (long threads : {1L, 2L, 4L, 0L})
      for (long tasks : {2L, 34L, 72L}) b->Args({tasks, threads, work});
  b->ArgNames({"tasks", "threads", "work"})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_JobBackToBack)->Apply(cases);
BENCHMARK(BM_JobAfterGap)->Apply(cases);

BENCHMARK_MAIN();
