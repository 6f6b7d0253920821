#pragma once
// A pool of worker threads that runs the indices of a job in parallel, the calling thread taking
// part. Threads start when first needed, up to the cap; each index runs exactly once, on one thread.
// The indices are split into one contiguous share per thread, the same shares for every job of a
// size: a pass's tiles and bands are numbered top to bottom, so each thread keeps to the same part
// of the screen from pass to pass (and its caches stay warm); a thread that finishes its share
// takes what is left of the others'. Only the helpers a job needs are woken.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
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

  // `threads` counts the calling thread; 0 means one per CPU the process may use (its affinity
  // mask and CPU quota).
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Takes effect at the next run; 0 means one per usable CPU, and the cap never goes below 1.
  void setThreads(unsigned threads);
  unsigned threads() const { return cap_.load(std::memory_order_relaxed); }

  // Calls task(i) for every i in [0, count) and returns when all calls have returned. Only one
  // thread calls run at a time (the device's execution thread).
  void run(int count, IndexTask task);

 private:
  struct Helper {
    std::condition_variable wake;
    std::thread thread;
  };
  // One thread's share of a job's indices: [next, end), taken from the front by any thread.
  struct alignas(64) Share {
    std::atomic<int> next{0};
    int end = 0;
  };
  void helperLoop(unsigned helper);
  void work(unsigned worker);
  void take(Share& share, unsigned worker);

  std::atomic<unsigned> cap_;
  std::vector<std::unique_ptr<Helper>> helpers_;
  std::unique_ptr<Share[]> shares_;
  unsigned participants_ = 1;  // threads sharing the current job, the calling thread included

  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  bool open_ = false;       // a job is taking helpers
  bool stopping_ = false;
  unsigned enlisted_ = 0;   // helpers asked to join the current job
  unsigned active_ = 0;     // helpers inside the current job
  const IndexTask* task_ = nullptr;  // Not owned: lives in run() for the job's duration.
};

}  // namespace gpu::soft
