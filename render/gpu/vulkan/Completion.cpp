/*
 * Runs one worker thread that takes submissions off a queue in order, waits for the GPU on each
 * and completes it with the lock released. The loop keeps its own reference to the shared core, so
 * it can outlive the object that started it.
 */
#include "render/gpu/vulkan/Completion.h"

#include <system_error>

namespace gpu::vulkan {

void Completion::Core::loop() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stopping || !queue.empty(); });
    // Empty here means stopping was set, so what was queued before the stop is still completed.
    if (queue.empty()) return;
    std::shared_ptr<Submitted> next = std::move(queue.front());
    queue.pop_front();
    // Covers the item already off the queue but not yet complete; waitUntilIdle would return too
    // early without it.
    busy = true;
    lock.unlock();
    next->waitForGpu();
    next->complete();
    // May drop the last reference to the device, whose destructor then runs here.
    next.reset();
    lock.lock();
    busy = false;
    if (queue.empty()) idle.notify_all();
  }
}

Completion::Completion() : core_(std::make_shared<Core>()) {
  try {
    thread_ = std::thread([core = core_] { core->loop(); });
    threadId_.store(thread_.get_id());
  } catch (const std::system_error&) {
    // No thread: buffers then complete on the committing thread.
  }
}

Completion::~Completion() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
  }
  core_->wake.notify_all();
  if (!thread_.joinable()) return;
  // A thread cannot join itself.
  if (std::this_thread::get_id() == thread_.get_id()) thread_.detach();
  else thread_.join();
}

void Completion::enqueue(std::shared_ptr<Submitted> submitted) {
  if (!thread_.joinable()) {
    submitted->waitForGpu();
    submitted->complete();
    return;
  }
  {
    std::lock_guard lock(core_->mutex);
    core_->queue.push_back(std::move(submitted));
  }
  core_->wake.notify_one();
}

void Completion::waitUntilIdle() {
  if (onCompletionThread()) return;
  std::unique_lock lock(core_->mutex);
  core_->idle.wait(lock, [&] { return core_->queue.empty() && !core_->busy; });
}

}  // namespace gpu::vulkan
