/*
 * Runs submissions one at a time on the execution thread and picks the worker count for them.
 * Callers' settings go mostly into atomics that runOne reads as each submission starts, so a
 * change never alters the kernels of one already running. When an interval is set, the time and
 * CPU use of each presenting submission feed a governor that sets the thread count for what
 * follows.
 */
#include "gpu/soft/exec/Timeline.h"

#include <atomic>
#include <chrono>
#include <optional>

#include "gpu/soft/sched/CpuBudget.h"
#include "gpu/soft/sched/ThreadGovernor.h"

namespace gpu::soft {
// Held by both the timeline and the thread's function, so it stays alive while a run is still
// using it after the timeline has gone.
struct Timeline::Core {
  explicit Core(unsigned threads) : executors(threads), fixedThreads(threads) {}

  Executors executors;  // used by one submission at a time: the running one
  // Frame interval asked for the adaptive thread count (0: fixed), and the governor that follows
  // it, used on the execution thread only.
  std::atomic<double> adaptiveInterval{0.0};
  // The interval the present governor was built for; a difference from adaptiveInterval tells
  // runOne to rebuild it.
  double governedInterval = 0.0;
  std::optional<ThreadGovernor> governor;
  std::atomic<unsigned> lastThreads{0};
  std::atomic<unsigned> fixedThreads;  // the cap without the governor
  std::atomic<unsigned> referenceKernels{0};
  std::atomic<bool> changeSkipping{true};

  void runOne(std::shared_ptr<Submission> submission) {
    const double interval = adaptiveInterval.load(std::memory_order_relaxed);
    // Both start at 0, so a timeline that never turns adaptive skips this and keeps the count
    // given at construction.
    if (interval != governedInterval) {
      governedInterval = interval;
      governor.reset();
      executors.workers.setThreads(fixedThreads.load(std::memory_order_relaxed));
      executors.workers.setFrugal(interval <= 0.0);
      if (interval > 0.0) {
        governor.emplace(usableCpus(), interval);
        executors.workers.setThreads(governor->threads());
      }
    }
    const auto reference = static_cast<Kernels>(referenceKernels.load(std::memory_order_relaxed));
    executors.passes.useReferenceKernels(reference);
    executors.blur.useReferenceKernels(includes(reference, Kernels::Blur));
    executors.passes.useChangeSkipping(changeSkipping.load(std::memory_order_relaxed));
    // Submissions that present nothing run on the current count but are not measured.
    const bool frame = governor && submission->presents();
    const double cpuStart = frame ? cpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID) : 0.0;
    const auto start = std::chrono::steady_clock::now();
    submission->execute(executors);
    // Stored before frameDone may change the count, so it tells what this submission ran on.
    lastThreads.store(executors.workers.threads(), std::memory_order_relaxed);
    if (frame) {
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      const double cpuEnd = cpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
      // A negative reading at either end gives -1 instead of a meaningless difference.
      const double cpu = cpuStart >= 0.0 && cpuEnd >= 0.0 ? cpuEnd - cpuStart : -1.0;
      executors.workers.setThreads(governor->frameDone(took.count(), cpu));
    }
    // Comes after the measurement, so time spent in handlers does not count towards the frame.
    submission->complete();
    // May drop the last reference to the timeline itself, whose destructor then runs here.
    submission.reset();
  }
};

Timeline::Timeline(unsigned threads)
    : core_(std::make_shared<Core>(threads)),
      thread_([core = core_](std::shared_ptr<Submission> submission) { core->runOne(std::move(submission)); }) {}

Timeline::~Timeline() = default;

void Timeline::submit(std::shared_ptr<Submission> submission) { thread_.submit(std::move(submission)); }

void Timeline::waitUntilIdle() { thread_.waitUntilIdle(); }

bool Timeline::onExecutionThread() const { return thread_.onThread(); }

void Timeline::setWorkerThreads(unsigned threads) {
  core_->fixedThreads.store(threads, std::memory_order_relaxed);
  core_->adaptiveInterval.store(0.0, std::memory_order_relaxed);
  // Set here too because runOne applies the fixed cap only when the interval changes, which it
  // does not if the count was already fixed.
  core_->executors.workers.setThreads(threads);
}

void Timeline::setAdaptiveWorkers(double frameInterval) {
  // Negative values and NaN become 0; a stored NaN would differ from itself and rebuild the
  // governor on every run.
  core_->adaptiveInterval.store(frameInterval > 0.0 ? frameInterval : 0.0, std::memory_order_relaxed);
}

void Timeline::useReferenceKernels(Kernels kernels) {
  core_->referenceKernels.store(static_cast<unsigned>(kernels), std::memory_order_relaxed);
}

void Timeline::useChangeSkipping(bool skipping) { core_->changeSkipping.store(skipping, std::memory_order_relaxed); }

unsigned Timeline::workerThreads() const { return core_->lastThreads.load(std::memory_order_relaxed); }

}  // namespace gpu::soft
