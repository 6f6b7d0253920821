/*
 * Spreads the indices of a task over the calling thread and helper threads that sleep between
 * runs. run() starts missing helpers, gives each participant a share of the range and publishes
 * the job under mutex_ with a new generation_. A worker empties its own share, then helps with the
 * others. run() returns once no helper is active, and the destructor stops and joins the helpers.
 */
#include "render/gpu/soft/exec/WorkerPool.h"

#include <algorithm>
#include <system_error>

#include "render/gpu/soft/exec/CpuBudget.h"

namespace gpu::soft {
namespace {
unsigned resolve(unsigned threads) {
  if (threads == 0) threads = usableCpus();
  // shares_ has kMaxThreads entries, so this cap keeps each participant's index inside it.
  return std::min(threads, WorkerPool::kMaxThreads);
}
}  // namespace

WorkerPool::WorkerPool(unsigned threads) : cap_(resolve(threads)), shares_(std::make_unique<Share[]>(kMaxThreads)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& h : helpers_) h->wake.notify_one();
  for (auto& h : helpers_) h->thread.join();
}

void WorkerPool::setThreads(unsigned threads) { cap_.store(resolve(threads), std::memory_order_relaxed); }

void WorkerPool::take(Share& share, unsigned worker) {
  // The atomic step hands out an index once even when several workers drain one share; next may
  // run past end, which just ends the loop.
  for (int i = share.next.fetch_add(1, std::memory_order_relaxed); i < share.end;
       i = share.next.fetch_add(1, std::memory_order_relaxed))
    (*task_)(i, worker);
}

void WorkerPool::work(unsigned worker) {
  take(shares_[worker], worker);
  for (unsigned k = 1; k < participants_; ++k) take(shares_[(worker + k) % participants_], worker);
}

void WorkerPool::helperLoop(unsigned helper) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  Helper& self = *helpers_[helper];
  for (;;) {
    // A helper joins a generation at most once, and not after run() has closed it; those beyond
    // enlisted_ sleep on.
    self.wake.wait(lock, [&] { return stopping_ || (generation_ != seen && open_ && helper < enlisted_); });
    if (stopping_) return;
    seen = generation_;
    ++active_;
    lock.unlock();
    work(helper + 1);
    lock.lock();
    if (--active_ == 0) done_.notify_one();
  }
}

void WorkerPool::run(int count, IndexTask task) {
  if (count <= 0) return;
  const unsigned wanted = std::min<unsigned>(cap_.load(std::memory_order_relaxed), static_cast<unsigned>(count));
  const unsigned helpers = wanted - 1;
  if (helpers == 0) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  while (helpers_.size() < helpers) {
    try {
      auto helper = std::make_unique<Helper>();
      const auto index = static_cast<unsigned>(helpers_.size());
      std::lock_guard lock(mutex_);  // the new thread finds itself in the list
      helper->thread = std::thread([this, index] { helperLoop(index); });
      helpers_.push_back(std::move(helper));
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for; the calling thread still does all the work that is left
    }
  }
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    enlisted_ = std::min<unsigned>(helpers, static_cast<unsigned>(helpers_.size()));
    participants_ = enlisted_ + 1;
    for (unsigned k = 0; k < participants_; ++k) {
      // Adjacent shares meet exactly: 10 indices over 4 participants split at 0, 2, 5, 7 and 10.
      // The wide type keeps n * k from overflowing.
      const auto n = static_cast<long long>(count), p = static_cast<long long>(participants_);
      shares_[k].next.store(static_cast<int>(n * k / p), std::memory_order_relaxed);
      shares_[k].end = static_cast<int>(n * (k + 1) / p);
    }
    open_ = true;
    ++generation_;
    for (unsigned h = 0; h < enlisted_; ++h) helpers_[h]->wake.notify_one();
  }
  work(0);
  // work(0) returns when all indices are handed out, but helpers may still be running theirs, and
  // task must outlive them.
  std::unique_lock lock(mutex_);
  open_ = false;  // late helpers no longer join
  done_.wait(lock, [&] { return active_ == 0; });
  task_ = nullptr;
}

}  // namespace gpu::soft
