/*
 * Keeps a command buffer's drawables and handlers while it records, then runs the handlers and
 * wakes the waiters on completion.
 */
#include "gpu/common/CommandLifecycle.h"

namespace gpu {

void CommandLifecycle::addCompletedHandler(CommandBuffer::CompletedHandler handler) {
  if (!committed_ && handler) handlers_.push_back(std::move(handler));
}

void CommandLifecycle::presentDrawable(std::shared_ptr<Drawable> drawable) {
  if (!committed_ && drawable) drawables_.push_back(std::move(drawable));
}

bool CommandLifecycle::beginCommit() {
  if (committed_) return false;
  committed_ = true;
  return true;
}

void CommandLifecycle::runHandlers(CommandBuffer& buffer) {
  // Moved out first: a handler that drops the last other reference must not see the list change.
  std::vector<CommandBuffer::CompletedHandler> handlers = std::move(handlers_);
  handlers_.clear();
  for (auto& handler : handlers) handler(buffer);
}

void CommandLifecycle::markCompleted() {
  {
    // Without the mutex, a waiter that has just read the flag as false could miss the notification
    // and sleep on.
    std::lock_guard lock(mutex_);
    completed_ = true;
  }
  completedSignal_.notify_all();
}

void CommandLifecycle::waitUntilCompleted(bool onCompletingThread) {
  if (!committed_ || onCompletingThread) return;
  std::unique_lock lock(mutex_);
  // The flag stays set, so a wait begun after completion returns at once.
  completedSignal_.wait(lock, [&] { return completed_; });
}

}  // namespace gpu
