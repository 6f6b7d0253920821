#pragma once
// A device's completion thread: takes submitted work in commit order and hands each piece to the
// device's `run` (wait for or do the work, then complete it: presents, handlers, release), one
// after another, so handlers run in commit order on one thread. Without a thread (none could be
// started) work runs on the submitting thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace gpu {

template <class Work>
class CompletionThread {
 public:
  // `run` takes the work's reference and may drop the last one to the device itself, whose
  // destructor then runs on this thread.
  using Run = std::function<void(std::shared_ptr<Work>)>;

  explicit CompletionThread(Run run) : core_(std::make_shared<Core>(std::move(run))) {
    try {
      thread_ = std::thread([core = core_] { core->loop(); });
      threadId_.store(thread_.get_id());
    } catch (const std::system_error&) {
      // No thread: work then runs on the submitting thread.
    }
  }
  // Runs what is still queued first. Destroyed on its own thread (the last reference dropped in
  // a completion handler), it lets the thread finish alone instead of joining itself.
  ~CompletionThread() {
    {
      std::lock_guard lock(core_->mutex);
      core_->stopping = true;
    }
    core_->wake.notify_all();
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id())
      thread_.detach();
    else
      thread_.join();
  }
  CompletionThread(const CompletionThread&) = delete;
  CompletionThread& operator=(const CompletionThread&) = delete;

  void submit(std::shared_ptr<Work> work) {
    if (!thread_.joinable()) {
      core_->run(std::move(work));
      return;
    }
    {
      std::lock_guard lock(core_->mutex);
      core_->queue.push_back(std::move(work));
    }
    core_->wake.notify_one();
  }
  // Returns once everything submitted has run; at once on the thread itself, which would wait
  // for its own work.
  void waitUntilIdle() {
    if (onThread()) return;
    std::unique_lock lock(core_->mutex);
    core_->idle.wait(lock, [&] { return core_->queue.empty() && !core_->busy; });
  }
  bool onThread() const { return std::this_thread::get_id() == threadId_.load(); }

 private:
  // Shared with the thread, so that a thread left to finish alone still has it.
  struct Core {
    explicit Core(Run r) : run(std::move(r)) {}
    Run run;
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::shared_ptr<Work>> queue;
    bool busy = false, stopping = false;

    void loop() {
      std::unique_lock lock(mutex);
      for (;;) {
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        std::shared_ptr<Work> next = std::move(queue.front());
        queue.pop_front();
        busy = true;
        lock.unlock();
        run(std::move(next));
        lock.lock();
        busy = false;
        if (queue.empty()) idle.notify_all();
      }
    }
  };
  std::shared_ptr<Core> core_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace gpu
