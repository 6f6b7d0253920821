#pragma once
// The bookkeeping every device's command buffer shares: recording until commit (later calls are
// ignored), the drawables to present and the handlers to run, completion in the interface's
// order, and the wait for it. The device adds what it records and how the work runs.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "gpu/Commands.h"
#include "gpu/MetalLayer.h"

namespace gpu {

class CommandLifecycle {
 public:
  bool committed() const { return committed_; }
  // Both ignored once committed, and for an empty drawable or handler.
  void addCompletedHandler(CommandBuffer::CompletedHandler handler);
  void presentDrawable(std::shared_ptr<Drawable> drawable);
  const std::vector<std::shared_ptr<Drawable>>& drawables() const { return drawables_; }
  // False when already committed: a buffer is submitted once.
  bool beginCommit();
  // Presents first (when `present`: work that never ran holds no frame), so a drawable is back in
  // its layer's pool when the handlers (which let the next frame start) run; then the handlers,
  // once each, in the order they were added; then `release` lets go of what the work held, before
  // waiters are woken.
  template <class Release>
  void complete(CommandBuffer& buffer, bool present, Release&& release) {
    if (present)
      for (const auto& drawable : drawables_) drawable->present();
    drawables_.clear();
    runHandlers(buffer);
    release();
    markCompleted();
  }
  // Returns at once for a buffer never committed, and on the thread that completes it
  // (`onCompletingThread`), where waiting could never end.
  void waitUntilCompleted(bool onCompletingThread);

 private:
  void runHandlers(CommandBuffer& buffer);
  void markCompleted();

  std::vector<std::shared_ptr<Drawable>> drawables_;
  std::vector<CommandBuffer::CompletedHandler> handlers_;
  bool committed_ = false;

  std::mutex mutex_;
  std::condition_variable completedSignal_;
  bool completed_ = false;
};

// The render encoder still open on a command buffer; opening the next pass, work outside a pass
// or the commit ends it.
template <class Encoder>
class OpenEncoder {
 public:
  void opened(Encoder* encoder) { open_ = encoder; }
  // From the encoder when it ends or dies.
  void ended(const Encoder* encoder) {
    if (open_ == encoder) open_ = nullptr;
  }
  void close() {
    if (open_) open_->close();
    open_ = nullptr;
  }

 private:
  Encoder* open_ = nullptr;  // Not owned: the encoder tells us when it ends or dies.
};

}  // namespace gpu
