#include "gpu/soft/sched/WorkerPool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <system_error>

#include "gpu/soft/sched/CpuBudget.h"

namespace gpu::soft {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `expected` (or until a wake-up, which the caller re-checks).
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void futexWake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The job word: generation in the high half, then two flags and the helpers inside the job.
constexpr std::uint64_t kClosed = std::uint64_t{1} << 31;    // late helpers no longer join
constexpr std::uint64_t kSleeping = std::uint64_t{1} << 30;  // the caller waits on finished_
constexpr std::uint64_t kInside = kSleeping - 1;
// How long the caller polls for the last helpers before it sleeps: a sleep and its wake-up cost
// both threads a few microseconds, more than a helper finishing its last index usually takes.
constexpr int kPolls = 256;

// A share's [front, back) in one word: front in the low half, back in the high half.
constexpr std::uint64_t packRange(int front, int back) {
  return static_cast<std::uint32_t>(front) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(back)) << 32;
}
constexpr int front(std::uint64_t range) { return static_cast<int>(static_cast<std::uint32_t>(range)); }
constexpr int back(std::uint64_t range) { return static_cast<int>(static_cast<std::uint32_t>(range >> 32)); }
constexpr std::uint64_t kBackOne = std::uint64_t{1} << 32;

unsigned resolve(unsigned threads) {
  if (threads == 0) threads = usableCpus();
  return std::min(threads, WorkerPool::kMaxThreads);
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads) : cap_(resolve(threads)), shares_(std::make_unique<Share[]>(kMaxThreads)) {}

WorkerPool::~WorkerPool() {
  stopping_.store(true, std::memory_order_release);
  for (auto& h : helpers_) {
    h->call.fetch_add(1, std::memory_order_release);
    futexWake(h->call);
  }
  for (auto& h : helpers_) h->thread.join();
}

void WorkerPool::setThreads(unsigned threads) { cap_.store(resolve(threads), std::memory_order_relaxed); }

int WorkerPool::work(unsigned worker) {
  const IndexTask& task = *task_;
  int ran = 0;
  // The own share from the front, in order.
  std::atomic<std::uint64_t>& own = shares_[worker].range;
  for (std::uint64_t r = own.load(std::memory_order_relaxed);;) {
    if (front(r) >= back(r)) break;
    if (own.compare_exchange_weak(r, r + 1, std::memory_order_relaxed)) {
      task(front(r), worker);
      ++ran;
      r = own.load(std::memory_order_relaxed);
    }
  }
  // Then the others' tails, one index at a time.
  for (unsigned k = 1; k < participants_; ++k) {
    std::atomic<std::uint64_t>& other = shares_[(worker + k) % participants_].range;
    for (std::uint64_t r = other.load(std::memory_order_relaxed);;) {
      if (front(r) >= back(r)) break;
      if (other.compare_exchange_weak(r, r - kBackOne, std::memory_order_relaxed)) {
        task(back(r) - 1, worker);
        ++ran;
        r = other.load(std::memory_order_relaxed);
      }
    }
  }
  return ran;
}

WorkerPool::Site& WorkerPool::siteOf(std::uintptr_t key, int count) {
  // Counts within a power of two share an entry: a job whose count moves from one frame to the
  // next (the glyph maps to make, the set-ups to look up) would otherwise take a new entry every
  // time, push the others out, and have each of them run unmeasured on every thread again.
  const int size = std::bit_width(static_cast<unsigned>(count));
  for (Site& site : sites_)
    if (site.key == key && site.size == size) return site;
  Site& site = sites_[nextSite_];
  nextSite_ = (nextSite_ + 1) % static_cast<unsigned>(sites_.size());
  site = Site{key, size};
  return site;
}

void WorkerPool::measured(Site& site, double seconds, int indices) {
  if (indices <= 0) return;
  site.last = {seconds / indices, site.last[0], site.last[1]};
  site.measurements = std::min(site.measurements + 1, 3);
  // The median of the last three: one disturbed job (a thread that waited for a CPU, measured in
  // wall time, looks like heavy work) does not decide, and work that really changed does from its
  // second job on. Of two, the smaller: a busy machine does not call for more threads.
  const auto [a, b, c] = site.last;
  site.secondsPerIndex = site.measurements == 1   ? a
                         : site.measurements == 2 ? std::min(a, b)
                                                  : std::max(std::min(a, b), std::min(std::max(a, b), c));
}

void WorkerPool::leave() {
  const std::uint64_t before = job_.fetch_sub(1, std::memory_order_acq_rel);
  if ((before & kInside) == 1 && (before & kSleeping) != 0) {
    finished_.fetch_add(1, std::memory_order_release);
    futexWake(finished_);
  }
}

void WorkerPool::helperLoop(Helper& self, unsigned helper) {
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t called = self.call.load(std::memory_order_acquire);
    while (called == seen) {
      futexWait(self.call, seen);
      called = self.call.load(std::memory_order_acquire);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = called;
    // Join only the job it was called to, and only while that job takes helpers.
    std::uint64_t job = job_.load(std::memory_order_acquire);
    bool joined = false;
    while (static_cast<std::uint32_t>(job >> 32) == called && (job & kClosed) == 0)
      if (job_.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        joined = true;
        break;
      }
    if (!joined) continue;
    work(helper + 1);
    leave();
  }
}

void WorkerPool::run(int count, IndexTask task) {
  if (count <= 0) return;
  Site& site = siteOf(task.site(), count);
  unsigned wanted = std::min<unsigned>(cap_.load(std::memory_order_relaxed), static_cast<unsigned>(count));
  if (site.secondsPerIndex > 0.0) {
    // Two threads when the work gives each one share (W >= 2 * kMinShareSeconds), n > 2 when it
    // gives each n^2 shares (W >= n^3 * kMinShareSeconds); or one share each.
    const double shares = site.secondsPerIndex * count / kMinShareSeconds;
    const double threads =
        frugal_.load(std::memory_order_relaxed) ? std::max(std::min(2.0, shares), std::cbrt(shares)) : shares;
    if (threads < wanted) wanted = std::max(1u, static_cast<unsigned>(threads));
  }
  const unsigned helpers = wanted - 1;
  if (helpers == 0) {
    // Wall time, which costs no system call (reading the thread's CPU time takes one, over a
    // microsecond here): alone, the thread's time only grows when it waits for a CPU, which the
    // median of the last jobs leaves out.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) task(i);
    measured(site, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), count);
    return;
  }
  while (helpers_.size() < helpers) {
    try {
      helpers_.push_back(std::make_unique<Helper>());
    } catch (const std::bad_alloc&) {
      break;
    }
    const auto index = static_cast<unsigned>(helpers_.size() - 1);
    Helper* helper = helpers_.back().get();  // Not owned: helpers_ keeps it until the threads are joined.
    try {
      helper->thread = std::thread([this, helper, index] { helperLoop(*helper, index); });
    } catch (const std::system_error&) {
      helpers_.pop_back();
      break;  // fewer threads than asked for; the calling thread still does all the work that is left
    }
  }
  const unsigned enlisted = std::min<unsigned>(helpers, static_cast<unsigned>(helpers_.size()));
  task_ = &task;
  participants_ = enlisted + 1;
  // Index 0, the front of the calling thread's share, is its own before anyone can take it: it
  // runs at least one index, so it always measures the job.
  for (unsigned k = 0; k < participants_; ++k) {
    const auto n = static_cast<long long>(count), p = static_cast<long long>(participants_);
    shares_[k].range.store(packRange(k == 0 ? 1 : static_cast<int>(n * k / p), static_cast<int>(n * (k + 1) / p)),
                           std::memory_order_relaxed);
  }
  if (++generation_ == 0) ++generation_;  // 0 is every helper's "seen" before its first job
  job_.store(static_cast<std::uint64_t>(generation_) << 32, std::memory_order_release);
  helperCalls_.fetch_add(enlisted, std::memory_order_relaxed);
  for (unsigned h = 0; h < enlisted; ++h) {
    helpers_[h]->call.store(generation_, std::memory_order_release);
    futexWake(helpers_[h]->call);
  }
  // The calling thread's CPU time, not the wall's: a wait for a CPU counted as work would call for
  // yet more threads.
  const double workStart = cpuClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  task(0, 0);
  const int ran = 1 + work(0);
  measured(site, cpuClockSeconds(CLOCK_THREAD_CPUTIME_ID) - workStart, ran);
  // Close the job to late helpers, then wait for those inside to leave it.
  std::uint64_t job = job_.fetch_or(kClosed, std::memory_order_acq_rel);
  for (int i = 0; i < kPolls && (job & kInside) != 0; ++i) {
    relax();
    job = job_.load(std::memory_order_acquire);
  }
  if ((job & kInside) != 0) {
    const std::uint32_t seen = finished_.load(std::memory_order_acquire);
    if ((job_.fetch_or(kSleeping, std::memory_order_acq_rel) & kInside) != 0)
      while (finished_.load(std::memory_order_acquire) == seen) futexWait(finished_, seen);
  }
  task_ = nullptr;
}

}  // namespace gpu::soft
