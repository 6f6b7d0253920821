#pragma once
// A pool of worker threads that runs the indices of a job in parallel, the calling thread taking
// part. Threads start when first needed, up to the cap; each index runs exactly once, on one thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace gpu::soft {

// A non-owning reference to a callable taking an index, and optionally the worker that runs it
// (0 the calling thread, 1.. the helpers; below WorkerPool::threads()), cheap to pass and never
// allocating.
class IndexTask {
 public:
  template <class Fn>
  explicit IndexTask(Fn& fn)  // Not owned: the callable outlives the run it is passed to.
      : object_(&fn), call_([](void* object, int index, unsigned worker) {
          if constexpr (std::is_invocable_v<Fn&, int, unsigned>) (*static_cast<Fn*>(object))(index, worker);
          else (*static_cast<Fn*>(object))(index);
        }) {}
  void operator()(int index, unsigned worker = 0) const { call_(object_, index, worker); }

 private:
  void* object_;
  void (*call_)(void*, int, unsigned);
};

class WorkerPool {
 public:
  // The cap on threads, and so on worker indices.
  static constexpr unsigned kMaxThreads = 256;

  // `threads` counts the calling thread; 0 means one per core.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Takes effect at the next run; 0 means one per core, and the cap never goes below 1.
  void setThreads(unsigned threads);
  unsigned threads() const { return cap_.load(std::memory_order_relaxed); }

  // Calls task(i) for every i in [0, count) and returns when all calls have returned. Only one
  // thread calls run at a time (the device's execution thread).
  void run(int count, IndexTask task);

 private:
  void helperLoop(unsigned helper);
  void work(unsigned worker);

  std::atomic<unsigned> cap_;
  std::vector<std::thread> helpers_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  bool open_ = false;       // a job is taking helpers
  bool stopping_ = false;
  unsigned enlisted_ = 0;   // helpers asked to join the current job
  unsigned active_ = 0;     // helpers inside the current job
  const IndexTask* task_ = nullptr;  // Not owned: lives in run() for the job's duration.
  int count_ = 0;
  std::atomic<int> next_{0};
};

}  // namespace gpu::soft
