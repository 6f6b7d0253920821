#pragma once
// A counting semaphore: wait has no time limit; count() lets tests see frames in flight.
#include <condition_variable>
#include <mutex>

namespace gpu {

class Semaphore {
 public:
  explicit Semaphore(long count) : count_(count) {}
  void wait() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return count_ > 0; });
    --count_;
  }
  void signal() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    available_.notify_one();
  }
  long count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable available_;
  long count_;
};

}  // namespace gpu
