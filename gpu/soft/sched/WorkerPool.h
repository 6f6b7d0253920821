#pragma once
// A pool of worker threads that runs the indices of a job in parallel, the calling thread taking
// part. Threads start when first needed, up to the cap; each index runs exactly once, on one thread.
// The indices are split into one contiguous share per thread, the same shares for every job of a
// size: a pass's tiles and bands are numbered top to bottom, so each thread keeps to the same part
// of the screen from pass to pass (and its caches stay warm). A thread works through its own share
// from the front; one that finishes takes single indices from the back of the others' shares, so
// what it steals is the tail and the owner's run stays contiguous.
// Only the helpers a job needs are woken, each on its own futex word; an idle helper sleeps and
// costs nothing, and a helper that wakes after the job is over does not join it. A job's work,
// as the calling thread measured the last jobs from the same place in the code and of about the
// same size, buys a second thread when it gives each of them kMinShareSeconds, and n > 2 threads
// when it gives each n^2 times that: a wake-up costs both threads a few microseconds, which a pass
// that skips what did not change may not repay, and every thread added makes all the others' work
// dearer (they share caches and memory bandwidth, and more of them wait on the last), so the share
// that repays one more grows with the square of the threads already there. Where the cap itself is
// chosen as the fewest threads that hold a frame rate, one share each is enough
// (setFrugal(false)): the cap already keeps the threads few, and a job using fewer than it would
// only make the frame late and call for more.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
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
          if constexpr (std::is_invocable_v<Fn&, int, unsigned>)
            (*static_cast<Fn*>(object))(index, worker);
          else
            (*static_cast<Fn*>(object))(index);
        }) {}
  void operator()(int index, unsigned worker = 0) const { call_(object_, index, worker); }
  // The same for every task made from the same kind of callable: where in the code the job comes
  // from, which the pool uses to remember what a job there costs.
  std::uintptr_t site() const { return reinterpret_cast<std::uintptr_t>(call_); }

 private:
  void* object_;
  void (*call_)(void*, int, unsigned);
};

class WorkerPool {
 public:
  // The cap on threads, and so on worker indices.
  static constexpr unsigned kMaxThreads = 256;
  // The least work, in seconds, worth calling a second thread for: a call costs the two threads
  // about 10 us of CPU between them (the wake-up, the switches, the wait for the last index), so
  // a share of 100 us keeps that within a tenth. Three and more threads take n^3 of it.
  static constexpr double kMinShareSeconds = 100e-6;

  // `threads` counts the calling thread; 0 means one per CPU the process may use (its affinity
  // mask and CPU quota).
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Takes effect at the next run; 0 means one per usable CPU, and the cap never goes below 1.
  void setThreads(unsigned threads);
  unsigned threads() const { return cap_.load(std::memory_order_relaxed); }
  // Frugal (the default): two threads from one share each, n > 2 from n^2 each; otherwise from
  // one share each.
  void setFrugal(bool frugal) { frugal_.store(frugal, std::memory_order_relaxed); }

  // Calls task(i) for every i in [0, count) and returns when all calls have returned. Only one
  // thread calls run at a time (the device's execution thread).
  void run(int count, IndexTask task);

  // Helpers called to jobs so far, each call a wake-up of a sleeping thread: what the jobs cost
  // in threads beyond the caller.
  std::uint64_t helperCalls() const { return helperCalls_.load(std::memory_order_relaxed); }

 private:
  struct alignas(64) Helper {
    std::atomic<std::uint32_t> call{0};  // futex word: the generation of the job it is called to
    std::thread thread;
  };
  // One thread's share of a job's indices, [front, back) packed in one word so that the owner
  // (from the front) and thieves (from the back) never take the same index.
  struct alignas(64) Share {
    std::atomic<std::uint64_t> range{0};
  };
  // What jobs from one place and of about one size cost per index, from the calling thread's share.
  struct Site {
    std::uintptr_t key = 0;
    int size = 0;                  // bit width of the job's count: counts within a power of two alike
    double secondsPerIndex = 0.0;  // 0: not measured yet; else the median of the last three
    std::array<double, 3> last{};  // the last measurements, the newest at [0]
    int measurements = 0;
  };
  void helperLoop(Helper& self, unsigned helper);
  int work(unsigned worker);  // the indices it ran
  void leave();
  Site& siteOf(std::uintptr_t key, int count);
  static void measured(Site& site, double seconds, int indices);

  std::atomic<unsigned> cap_;
  std::atomic<bool> frugal_{true};
  std::vector<std::unique_ptr<Helper>> helpers_;  // grown by the calling thread only
  std::unique_ptr<Share[]> shares_;
  unsigned participants_ = 1;        // threads sharing the current job, the calling thread included
  const IndexTask* task_ = nullptr;  // Not owned: lives in run() for the job's duration.

  // The current job: its generation (high half), whether it still takes helpers, whether the
  // caller sleeps until the last one leaves, and the helpers inside it (low bits).
  alignas(64) std::atomic<std::uint64_t> job_{0};
  std::atomic<std::uint32_t> finished_{0};  // futex word the caller sleeps on, bumped to wake it
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> helperCalls_{0};
  std::uint32_t generation_ = 0;
  std::array<Site, 32> sites_{};  // used by the calling thread only
  unsigned nextSite_ = 0;         // the entry a new site replaces
};

}  // namespace gpu::soft
