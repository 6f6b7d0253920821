#pragma once
// The device's execution thread: the shared completion thread, running committed command buffers
// one after another in commit order, each completed (handlers and all) before the next starts;
// the timeline adds the executors and worker threads they use.
#include <memory>
#include <vector>

#include "gpu/common/CompletionThread.h"
#include "gpu/soft/exec/PassExecutor.h"
#include "gpu/soft/kernels/BlurKernel.h"
#include "gpu/soft/sched/WorkerPool.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

// What the executing code offers a submission; used only on the execution thread.
struct Executors {
  explicit Executors(unsigned threads) : workers(threads) {}
  WorkerPool workers;
  PassExecutor passes;
  BlurExecutor blur;
  std::vector<DrawJob> draws;  // scratch for a pass's draws, reused
};

class Submission {
 public:
  virtual ~Submission() = default;
  virtual void execute(Executors& executors) = 0;
  // Whether it presents a drawable: a frame, whose time the thread governor weighs.
  virtual bool presents() const { return false; }
  // After execute, on the same thread: presents, handlers, release of what the work held.
  virtual void complete() = 0;
};

class Timeline {
 public:
  explicit Timeline(unsigned threads);
  // Finishes the submissions still queued. Destroyed on its own thread (the last reference
  // dropped inside a completion handler), it lets the thread finish on its own instead of joining.
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  void submit(std::shared_ptr<Submission> submission);
  // Returns once every submitted buffer has completed; at once on the execution thread itself.
  void waitUntilIdle();
  bool onExecutionThread() const;
  // A fixed cap on the worker threads; ends the adaptive count.
  void setWorkerThreads(unsigned threads);
  // From the next frame on, the fewest worker threads (up to the usable CPUs) that keep frames
  // within `frameInterval` seconds; 0 returns to the fixed cap set last.
  void setAdaptiveWorkers(double frameInterval);
  // From the next submission on, the given kernels as the per-pixel float ones (for tests that
  // hold the fast ones to them).
  void useReferenceKernels(Kernels kernels);
  // From the next submission on, whether passes keep the cells whose inputs did not change.
  void useChangeSkipping(bool skipping);
  // The worker threads the last frame ran on.
  unsigned workerThreads() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  CompletionThread<Submission> thread_;  // after core_, which its runs use
};

}  // namespace gpu::soft
