#pragma once
// The completion thread: waits for committed command buffers in commit order and completes each
// (presents, handlers, release of what it held) once the GPU has finished it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace gpu::vulkan {

class Submitted {
 public:
  virtual ~Submitted() = default;
  // Blocks until the GPU has finished (or the device is lost).
  virtual void waitForGpu() = 0;
  // After waitForGpu, on the same thread.
  virtual void complete() = 0;
};

class Completion {
 public:
  Completion();
  // Completes what is still queued. Destroyed on its own thread (the last reference dropped in a
  // completion handler), it lets the thread finish alone.
  ~Completion();
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  void enqueue(std::shared_ptr<Submitted> submitted);
  // Returns once everything enqueued has completed; at once on the completion thread.
  void waitUntilIdle();
  bool onCompletionThread() const { return std::this_thread::get_id() == threadId_.load(); }

 private:
  struct Core {
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::shared_ptr<Submitted>> queue;
    bool busy = false, stopping = false;
    void loop();
  };
  std::shared_ptr<Core> core_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace gpu::vulkan
