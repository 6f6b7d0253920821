#include "render/gpu/soft/exec/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace gpu::soft {
namespace {
unsigned resolve(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, WorkerPool::kMaxThreads);
}
}  // namespace

WorkerPool::WorkerPool(unsigned threads) : cap_(resolve(threads)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void WorkerPool::setThreads(unsigned threads) { cap_.store(resolve(threads), std::memory_order_relaxed); }

void WorkerPool::work(unsigned worker) {
  for (int i = next_.fetch_add(1, std::memory_order_relaxed); i < count_; i = next_.fetch_add(1, std::memory_order_relaxed))
    (*task_)(i, worker);
}

void WorkerPool::helperLoop(unsigned helper) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && open_); });
    if (stopping_) return;
    seen = generation_;
    if (helper >= enlisted_) continue;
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
      const auto index = static_cast<unsigned>(helpers_.size());
      helpers_.emplace_back([this, index] { helperLoop(index); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for; the calling thread still does all the work that is left
    }
  }
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    enlisted_ = std::min<unsigned>(helpers, static_cast<unsigned>(helpers_.size()));
    open_ = true;
    ++generation_;
  }
  wake_.notify_all();
  work(0);
  std::unique_lock lock(mutex_);
  open_ = false;  // late helpers no longer join
  done_.wait(lock, [&] { return active_ == 0; });
  task_ = nullptr;
}

}  // namespace gpu::soft
